/*
 * Implements JsonObject as a vector of members kept sorted by key, so set, erase and find all
 * binary-search through lowerBound, and iteration walks keys in order. fromMembers builds an
 * object with one sort for bulk input. The typed accessors sit on top of find, and truncatedInt64
 * backs integer().
 */
#include "agent_core/json/JsonValue.h"

#include <algorithm>
#include <cmath>

namespace ondrava {
namespace {

// Compares through string_view so that lookups take a string_view key without building a
// std::string; the byte ordering matches std::string's operator< used in fromMembers.
template <typename Members>
auto lowerBound(Members& members, std::string_view key) {
    return std::lower_bound(members.begin(), members.end(), key,
                            [](const JsonObject::Member& m, std::string_view k) { return std::string_view(m.first) < k; });
}

}  // namespace

JsonObject::JsonObject(std::initializer_list<Member> members) {
    // Going through set() keeps the members sorted even when the list is out of order or repeats a
    // key, with the later duplicate winning.
    for (const auto& m : members) set(m.first, m.second);
}

JsonObject JsonObject::fromMembers(std::vector<Member> members) {
    // stable_sort keeps equal keys in input order, so the loop below meets the last occurrence
    // last and lets it overwrite the others: members a=1 then a=2 give a=2.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.first < b.first; });
    JsonObject object;
    object.members_.reserve(members.size());
    for (Member& m : members) {
        if (!object.members_.empty() && object.members_.back().first == m.first) {
            object.members_.back().second = std::move(m.second);
        } else {
            object.members_.push_back(std::move(m));
        }
    }
    return object;
}

void JsonObject::set(std::string key, JsonValue value) {
    auto it = lowerBound(members_, key);
    if (it != members_.end() && it->first == key) {
        it->second = std::move(value);
        return;
    }
    // Inserting at the lower bound keeps members sorted; each insert shifts the later members, so
    // it costs O(n) per call.
    members_.insert(it, Member{std::move(key), std::move(value)});
}

bool JsonObject::erase(std::string_view key) {
    auto it = lowerBound(members_, key);
    if (it == members_.end() || it->first != key) return false;
    members_.erase(it);
    return true;
}

const JsonValue* JsonObject::find(std::string_view key) const {
    auto it = lowerBound(members_, key);
    if (it == members_.end() || it->first != key) return nullptr;
    return &it->second;
}

std::size_t JsonObject::size() const { return members_.size(); }
bool JsonObject::empty() const { return members_.empty(); }
std::vector<JsonObject::Member>::const_iterator JsonObject::begin() const { return members_.begin(); }
std::vector<JsonObject::Member>::const_iterator JsonObject::end() const { return members_.end(); }

std::optional<std::string> JsonObject::string(std::string_view key) const {
    const JsonValue* v = find(key);
    if (!v || !v->asString()) return std::nullopt;
    return *v->asString();
}

std::optional<double> JsonObject::number(std::string_view key) const {
    const JsonValue* v = find(key);
    if (!v || !v->asNumber()) return std::nullopt;
    return *v->asNumber();
}

std::optional<bool> JsonObject::boolean(std::string_view key) const {
    const JsonValue* v = find(key);
    if (!v || !v->asBool()) return std::nullopt;
    return *v->asBool();
}

std::optional<std::int64_t> JsonObject::integer(std::string_view key) const {
    auto n = number(key);
    if (!n) return std::nullopt;
    // A number whose truncation leaves the int64 range gives absent, not a clamped value: 2.9
    // gives 2, -2.9 gives -2, and 1e19 gives absent.
    return truncatedInt64(*n);
}

std::optional<JsonObject> JsonObject::object(std::string_view key) const {
    const JsonValue* v = find(key);
    if (!v || !v->asObject()) return std::nullopt;
    return *v->asObject();
}

std::optional<JsonArray> JsonObject::array(std::string_view key) const {
    const JsonValue* v = find(key);
    if (!v || !v->asArray()) return std::nullopt;
    return *v->asArray();
}

// Because both vectors are kept sorted by key, comparing them in order makes equality independent
// of insertion order.
bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

std::optional<std::int64_t> truncatedInt64(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    // The strict t < -limit test still admits exactly -2^63, the int64 minimum.
    if (t >= limit || t < -limit) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace ondrava
