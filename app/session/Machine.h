// This installation's version, persistent id and device description. Main thread only: installationId
// reads and writes the user settings.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "agent_core/json/JsonValue.h"

namespace ondrava::Machine {

// The project version the agent was built from; "mac-dev" when the build carried none.
std::string agentVersion();
// The processor architecture the agent was built for, as the device description names it ("x86_64").
std::string architecture();
// A lower-case random UUID, created once and kept in the user settings (readable by the user only).
std::string installationId();
// The device description sent with every join and ready message; built afresh on each call.
JsonObject deviceInfo();
// The user-visible computer name: PRETTY_HOSTNAME of /etc/machine-info, else the network host name.
std::string computerName();

// PRETTY_HOSTNAME from the text of /etc/machine-info (an environment-style file); absent when not set.
std::optional<std::string> prettyHostname(std::string_view machineInfo);

// The running system as the device description names it.
struct OsDescription {
    std::string name;     // PRETTY_NAME of os-release, else "Linux " and the kernel release
    std::string version;  // VERSION_ID of os-release, else the kernel's major and minor
    friend bool operator==(const OsDescription&, const OsDescription&) = default;
};
// From the text of os-release (absent when there is none) and the kernel release ("6.1.0-18-amd64").
OsDescription osDescription(const std::optional<std::string>& osRelease, std::string_view kernelRelease);
// Major, minor and patch of a kernel release such as "6.1.0-18-amd64"; missing parts are 0.
std::array<int, 3> releaseVersion(std::string_view release);

}  // namespace ondrava::Machine
