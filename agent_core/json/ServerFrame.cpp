/*
 * Parses server text into a ServerFrame: Json::object must yield an object whose "type" is a
 * non-empty string, or the result is absent.
 */
#include "agent_core/json/ServerFrame.h"

#include "agent_core/json/Json.h"

namespace ondrava {

std::optional<ServerFrame> ServerFrame::from(std::string_view text) {
    auto object = Json::object(text);
    if (!object) return std::nullopt;
    return from(std::move(*object));
}

std::optional<ServerFrame> ServerFrame::from(JsonObject object) {
    auto type = object.string("type");
    if (!type || type->empty()) return std::nullopt;
    return ServerFrame{std::move(*type), std::move(object)};
}

}  // namespace ondrava
