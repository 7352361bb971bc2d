// One capturable display: a plain immutable value, safe to copy across threads.
#pragma once

#include <cstdint>

namespace ondrava {

// A rectangle in global display coordinates: points, origin at the top-left corner of the main display,
// y growing downwards.
struct GlobalRect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const GlobalRect&, const GlobalRect&) = default;
};

struct Display {
    std::int64_t index = 0;       // position in the capturer's display order; the server's "monitor"
    std::uint32_t id = 0;         // the system's display id (on X11: the RandR monitor's name atom)
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    bool primary = false;
    GlobalRect cgBounds;
    friend bool operator==(const Display&, const Display&) = default;
};

}  // namespace ondrava
