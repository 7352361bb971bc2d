// The displays of a portal screen cast: the granted monitor streams with their positions and sizes, named
// and marked primary from Xwayland's RandR monitors where one lies exactly where a stream does. Pure
// functions on values, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/screen/CaptureBackend.h"
#include "platform/portal/PortalStreams.h"
#include "platform/x11/X11Monitors.h"

namespace ondrava {

// One monitor stream as a display: its id in ShareableContent and the PipeWire node that shows it.
struct PortalDisplay {
    std::uint32_t id = 0;
    std::uint32_t node = 0;
    GlobalRect bounds;
    friend bool operator==(const PortalDisplay&, const PortalDisplay&) = default;
};

struct PortalDisplays {
    ShareableContent content;
    std::vector<PortalDisplay> displays;  // in the portal's order, as content lists them
};

// Ids of streams that no Xwayland monitor matches start here, above any atom a server hands out early.
inline constexpr std::uint32_t unnamedPortalDisplayId = 0x40000000;

// Streams without a size are left out; one without a position is placed right of those before it. The main
// display is the stream of Xwayland's primary monitor, else the one at the origin, else the first.
PortalDisplays portalDisplays(const std::vector<PortalStreamInfo>& streams,
                              const std::optional<std::vector<X11Monitor>>& xwaylandMonitors,
                              std::int64_t ownProcessId);

}  // namespace ondrava
