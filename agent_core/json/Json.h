// Compact JSON writing and strict reading of protocol objects; pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent_core/json/JsonValue.h"

namespace ondrava::Json {

// Compact UTF-8 JSON, keys sorted at every level, "/" escaped, integers without fraction.
// "{}" when the object holds a non-finite number or a string that is not valid UTF-8.
std::string data(const JsonObject& object);
// Same bytes as data(); kept as its own name because callers use the two for text and binary.
std::string text(const JsonObject& object);
// Strict RFC 8259 parse; absent unless the whole input is one JSON object.
std::optional<JsonObject> object(std::string_view bytes);

// Deepest nesting of arrays and objects that object() accepts; deeper input is refused.
inline constexpr int maxDepth = 200;

}  // namespace ondrava::Json
