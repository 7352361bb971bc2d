#include "agent_core/json/Json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_core/text/Utf8.h"

namespace ondrava::Json {
namespace {

bool writable(const JsonValue& value, int depth);

bool writable(const JsonObject& object, int depth) {
    if (depth > maxDepth) return false;
    for (const auto& [key, value] : object) {
        if (!Utf8::isValid(key) || !writable(value, depth + 1)) return false;
    }
    return true;
}

bool writable(const JsonValue& value, int depth) {
    if (const double* d = value.asNumber()) return std::isfinite(*d);
    if (const std::string* s = value.asString()) return Utf8::isValid(*s);
    if (const JsonArray* a = value.asArray()) {
        if (depth > maxDepth) return false;
        for (const auto& v : *a) {
            if (!writable(v, depth + 1)) return false;
        }
        return true;
    }
    if (const JsonObject* o = value.asObject()) return writable(*o, depth);
    return true;
}

void writeString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += hex[(c >> 4) & 0xF];
                    out += hex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void writeNumber(std::string& out, double d) {
    std::array<char, 64> buf{};
    std::to_chars_result r{};
    // Integral values are written without fraction or exponent, up to where doubles stop being exact
    // integers; beyond that the shortest round-trip form is as exact as anything else.
    if (d == std::trunc(d) && std::fabs(d) < 1e21) {
        if (d == 0) d = 0;  // no "-0"
        r = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed);
    } else {
        r = std::to_chars(buf.data(), buf.data() + buf.size(), d);
    }
    out.append(buf.data(), r.ptr);
}

void write(std::string& out, const JsonValue& value);

void write(std::string& out, const JsonObject& object) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : object) {  // members are kept in key order
        if (!first) out += ',';
        first = false;
        writeString(out, key);
        out += ':';
        write(out, value);
    }
    out += '}';
}

void write(std::string& out, const JsonValue& value) {
    struct Writer {
        std::string& out;
        void operator()(std::nullptr_t) const { out += "null"; }
        void operator()(bool b) const { out += b ? "true" : "false"; }
        void operator()(double d) const { writeNumber(out, d); }
        void operator()(const std::string& s) const { writeString(out, s); }
        void operator()(const JsonArray& a) const {
            out += '[';
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (i) out += ',';
                write(out, a[i]);
            }
            out += ']';
        }
        void operator()(const JsonObject& o) const { write(out, o); }
    };
    std::visit(Writer{out}, value.storage());
}

// Builds our model straight from nlohmann's SAX events, with a nesting limit so that hostile input can
// neither exhaust the stack (here or when the result is destroyed) nor memory through depth.
class Builder : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return put(JsonValue(nullptr)); }
    bool boolean(bool b) override { return put(JsonValue(b)); }
    bool number_integer(number_integer_t n) override { return put(JsonValue(static_cast<double>(n))); }
    bool number_unsigned(number_unsigned_t n) override { return put(JsonValue(static_cast<double>(n))); }
    bool number_float(number_float_t d, const string_t&) override {
        return std::isfinite(d) && put(JsonValue(static_cast<double>(d)));
    }
    bool string(string_t& s) override { return put(JsonValue(std::move(s))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Frame{{}, {}, {}, true}); }
    bool key(string_t& k) override {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Frame{{}, JsonArray{}, {}, false}); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    std::optional<JsonObject> take() { return std::move(root_); }

private:
    // An object's members are collected as they come and sorted once at its end: inserting each into
    // sorted order would cost time quadratic in the member count.
    struct Frame {
        std::vector<JsonObject::Member> members;
        JsonArray array;
        std::string key;
        bool isObject;
    };

    bool open(Frame frame) {
        if (static_cast<int>(stack_.size()) >= maxDepth) return false;
        stack_.push_back(std::move(frame));
        return true;
    }
    bool close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (!frame.isObject) return put(JsonValue(std::move(frame.array)));
        JsonObject object = JsonObject::fromMembers(std::move(frame.members));
        if (stack_.empty()) {
            root_ = std::move(object);
            return true;
        }
        return put(JsonValue(std::move(object)));
    }
    bool put(JsonValue value) {
        if (stack_.empty()) return true;  // a top-level value that is not an object leaves no result
        Frame& top = stack_.back();
        if (top.isObject) {
            top.members.emplace_back(std::move(top.key), std::move(value));  // the last of a repeated key wins
        } else {
            top.array.push_back(std::move(value));
        }
        return true;
    }

    std::vector<Frame> stack_;
    std::optional<JsonObject> root_;
};

}  // namespace

std::string data(const JsonObject& object) {
    if (!writable(object, 1)) return "{}";
    std::string out;
    write(out, object);
    return out;
}

std::string text(const JsonObject& object) { return data(object); }

std::optional<JsonObject> object(std::string_view bytes) {
    // The parser takes a NUL byte for the end of the input and would accept whatever follows it. No valid
    // JSON text holds one (inside strings it must be escaped), so input with one is refused outright.
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    Builder builder;
    try {
        const bool ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder,
                                                  nlohmann::json::input_format_t::json, true);
        if (!ok) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;  // the parser reports through the callbacks; this only guards the boundary
    }
    return builder.take();
}

}  // namespace ondrava::Json
