// Bounded JSON reading and writing for the development server; pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ondrava::devserver {

using json = nlohmann::json;

// Nesting of arrays and objects accepted in any JSON the server reads.
inline constexpr int maxJsonDepth = 64;

// True when no array or object in `text` nests deeper than maxDepth (strings are skipped).
bool nestingWithin(std::string_view text, int maxDepth);
// The text parsed as one JSON object; absent for anything else or for nesting deeper than maxJsonDepth.
std::optional<json> parseObject(std::string_view text);
// Compact text; invalid UTF-8 (never expected) is replaced rather than thrown.
std::string write(const json& value);
// The member `key` of an object when it is a string (or a boolean); absent otherwise.
std::optional<std::string> stringMember(const json& object, const char* key);
std::optional<bool> boolMember(const json& object, const char* key);

}  // namespace ondrava::devserver
