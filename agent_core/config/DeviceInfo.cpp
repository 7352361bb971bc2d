#include "agent_core/config/DeviceInfo.h"

#include <string>

#include "agent_core/text/Unicode.h"

namespace ondrava {

JsonObject macDeviceInfo(OsVersion v, std::string_view architecture, std::string_view hostname,
                         std::string_view agentVersion) {
    std::string version = std::to_string(v.major);
    version += '.';
    version += std::to_string(v.minor);
    if (v.patch > 0) {
        version += '.';
        version += std::to_string(v.patch);
    }
    JsonObject info;
    info.set("platform", "mac");
    std::string os = "macOS ";
    os += version;
    info.set("os", os);
    info.set("osVersion", version);
    info.set("architecture", architecture);
    info.set("arch", architecture);
    info.set("agentVersion", agentVersion);
    info.set("hostname", Unicode::graphemePrefix(hostname, 80));
    info.set("app", "support-agent-mac");
    info.set("launch", "installed");
    return info;
}

double reconnectDelay(std::int64_t attempt) {
    if (attempt <= 0) return 1;
    if (attempt == 1) return 2;
    if (attempt == 2) return 3;
    return 5;
}

}  // namespace ondrava
