// The device description sent with the join request and the ready message, and the reconnect back-off;
// pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent_core/json/JsonValue.h"

namespace ondrava {

// What the running system says of itself; the platform and application names are build settings.
struct DeviceFacts {
    std::string os;         // the system's name as people read it, e.g. "Debian GNU/Linux 12 (bookworm)"
    std::string osVersion;  // its version, e.g. "12"
    std::string architecture;
    std::string hostname;
    std::string agentVersion;
};

// The nine members of the device description.
JsonObject deviceInfo(const DeviceFacts& facts);

// The platform and application names the description carries (build settings).
std::string_view devicePlatform();
std::string_view deviceApp();

// Seconds to wait before retry number attempt (counted from 0): 1, 2, 3, then 5.
double reconnectDelay(std::int64_t attempt);

}  // namespace ondrava
