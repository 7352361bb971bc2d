// The JSON model of every protocol message: plain values, copied on assignment, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ondrava {

class JsonValue;
using JsonArray = std::vector<JsonValue>;

// String keys to values. Kept sorted by key bytes, so writing needs no extra sort and lookups are
// binary searches; setting an existing key replaces its value.
class JsonObject {
public:
    using Member = std::pair<std::string, JsonValue>;

    JsonObject() = default;
    JsonObject(std::initializer_list<Member> members);
    // From members in any order, sorted once; of members with equal keys the last one is kept, as set()
    // one after the other would. O(n log n), where n calls of set() would be O(n^2).
    static JsonObject fromMembers(std::vector<Member> members);

    void set(std::string key, JsonValue value);
    bool erase(std::string_view key);
    const JsonValue* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::size_t size() const;
    bool empty() const;
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;

    // Typed accessors: absent when the key is missing, null, or of another kind. No conversions.
    std::optional<std::string> string(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    // The number truncated toward zero; absent when that lies outside the signed 64-bit range.
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<JsonObject> object(std::string_view key) const;
    std::optional<JsonArray> array(std::string_view key) const;

    friend bool operator==(const JsonObject&, const JsonObject&);

private:
    std::vector<Member> members_;
};

class JsonValue {
public:
    using Storage = std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject>;

    JsonValue() : v_(nullptr) {}
    JsonValue(std::nullptr_t) : v_(nullptr) {}
    JsonValue(bool b) : v_(b) {}
    JsonValue(double d) : v_(d) {}
    JsonValue(int i) : v_(static_cast<double>(i)) {}
    JsonValue(std::int64_t i) : v_(static_cast<double>(i)) {}
    JsonValue(std::uint32_t i) : v_(static_cast<double>(i)) {}
    JsonValue(const char* s) : v_(std::string(s)) {}
    JsonValue(std::string s) : v_(std::move(s)) {}
    JsonValue(std::string_view s) : v_(std::string(s)) {}
    JsonValue(JsonArray a) : v_(std::move(a)) {}
    JsonValue(JsonObject o) : v_(std::move(o)) {}

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(v_); }
    const bool* asBool() const { return std::get_if<bool>(&v_); }
    const double* asNumber() const { return std::get_if<double>(&v_); }
    const std::string* asString() const { return std::get_if<std::string>(&v_); }
    const JsonArray* asArray() const { return std::get_if<JsonArray>(&v_); }
    const JsonObject* asObject() const { return std::get_if<JsonObject>(&v_); }
    const Storage& storage() const { return v_; }

    friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.v_ == b.v_; }

private:
    Storage v_;
};

// Truncation of a double toward zero into int64; absent for NaN, infinities and out-of-range values.
std::optional<std::int64_t> truncatedInt64(double d);

}  // namespace ondrava
