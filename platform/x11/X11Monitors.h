// The RandR 1.5 monitors of an X screen, read over a connection the caller owns and uses on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/screen/CaptureBackend.h"

struct _XDisplay;

namespace ondrava {

struct X11Monitor {
    std::uint32_t id = 0;  // the monitor's name atom
    std::int64_t x = 0, y = 0, width = 0, height = 0;  // pixels, root window coordinates
    bool primary = false;
    friend bool operator==(const X11Monitor&, const X11Monitor&) = default;
};

// The active monitors in the server's order; absent when the server lacks RandR 1.5.
std::optional<std::vector<X11Monitor>> readX11Monitors(_XDisplay* display);

// The id of the main monitor: the primary one, else the one at the root origin, else 0 (none).
std::uint32_t mainX11Monitor(const std::vector<X11Monitor>& monitors);

// The monitors as displays to capture. Global coordinates on X11 are root window coordinates, the space
// every X client (pointer, windows, XTest) shares; one pixel is one point.
ShareableContent shareableContent(const std::vector<X11Monitor>& monitors, std::int64_t ownProcessId);

}  // namespace ondrava
