/*
 * Assembles the device description from the system's facts and the build-set platform and app
 * names, and gives the fixed retry back-off schedule.
 */
#include "agent_core/config/DeviceInfo.h"

#include "agent_core/text/Unicode.h"

namespace ondrava {

std::string_view devicePlatform() { return ONDRAVA_DEVICE_PLATFORM; }

std::string_view deviceApp() { return ONDRAVA_DEVICE_APP; }

JsonObject deviceInfo(const DeviceFacts& facts) {
    JsonObject info;
    info.set("platform", devicePlatform());
    info.set("os", facts.os);
    info.set("osVersion", facts.osVersion);
    info.set("architecture", facts.architecture);
    info.set("arch", facts.architecture);
    info.set("agentVersion", facts.agentVersion);
    // Cut to the first 80 grapheme clusters so that no character is split.
    info.set("hostname", Unicode::graphemePrefix(facts.hostname, 80));
    info.set("app", deviceApp());
    info.set("launch", "installed");
    return info;
}

// Negative attempts count as the first; e.g. -3 gives 1 and 7 gives 5, so the delay stops growing
// at 5.
double reconnectDelay(std::int64_t attempt) {
    if (attempt <= 0) return 1;
    if (attempt == 1) return 2;
    if (attempt == 2) return 3;
    return 5;
}

}  // namespace ondrava
