// The device description sent with the join request and the ready message, and the reconnect back-off;
// pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "agent_core/json/JsonValue.h"

namespace ondrava {

struct OsVersion {
    std::int64_t major = 0, minor = 0, patch = 0;
};

JsonObject macDeviceInfo(OsVersion osVersion, std::string_view architecture, std::string_view hostname,
                         std::string_view agentVersion);

// Seconds to wait before retry number attempt (counted from 0): 1, 2, 3, then 5.
double reconnectDelay(std::int64_t attempt);

}  // namespace ondrava
