// The answer of a portal's Start, read out of its D-Bus results: pure functions on values, any thread.
#pragma once

#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondrava {

// One granted stream: a PipeWire node and, for a monitor, where it lies in the desktop's layout.
struct PortalStreamInfo {
    std::uint32_t node = 0;
    std::optional<std::int64_t> x, y;           // logical desktop coordinates; absent when not given
    std::optional<std::int64_t> width, height;  // logical size; absent when not given
    friend bool operator==(const PortalStreamInfo&, const PortalStreamInfo&) = default;
};

struct PortalStart {
    std::vector<PortalStreamInfo> streams;
    std::optional<std::string> restoreToken;  // kept by the caller, never logged
    std::uint32_t devices = 0;                // RemoteDesktop: the input devices granted
};

// Reads streams a(ua{sv}), restore_token s and devices u; what is missing or malformed is left out.
PortalStart readPortalStart(const QVariantMap& results);

}  // namespace ondrava
