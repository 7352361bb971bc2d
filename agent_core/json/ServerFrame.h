// One parsed text message from the server; a plain value, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent_core/json/JsonValue.h"

namespace ondrava {

struct ServerFrame {
    std::string type;  // never empty
    JsonObject raw;    // the whole message, "type" included

    static std::optional<ServerFrame> from(std::string_view text);
    // Taken by value: a message read from text is moved in whole, never copied (it may hold 4 MiB).
    static std::optional<ServerFrame> from(JsonObject object);
};

}  // namespace ondrava
