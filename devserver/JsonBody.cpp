/*
 * Parses request bodies as JSON objects, writes JSON back as compact text, and reads typed members
 * from objects. parseObject first runs nestingWithin, a bracket count over the raw text, so input
 * nested past maxJsonDepth is refused before it reaches the parser. Each function works only on
 * its arguments.
 */
#include "devserver/JsonBody.h"

namespace ondrava::devserver {

bool nestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Brackets inside strings never count, escaped quotes included: in ["]\"["] the depth only
    // reaches 1.
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > maxDepth) return false;
                break;
            case ']':
            case '}':
                // Closers are not matched against openers, so depth can go negative on malformed
                // text; this scan only bounds nesting, and the parser decides what is valid.
                --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

std::optional<json> parseObject(std::string_view text) {
    if (!nestingWithin(text, maxJsonDepth)) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value instead of throwing, and that
    // value is turned into an absent result just below.
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::string write(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<std::string> stringMember(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> boolMember(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace ondrava::devserver
