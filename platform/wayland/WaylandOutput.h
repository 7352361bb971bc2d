// One output (monitor) of a Wayland compositor as wl_output and xdg-output describe it: a plain value, safe
// to copy across threads.
#pragma once

#include <cstdint>
#include <string>

namespace ondrava {

struct WaylandOutput {
    std::uint32_t id = 0;  // the registry name of its wl_output global: stable while the output exists
    std::string name;      // "HEADLESS-1", "DP-1", ...
    std::string description;
    // Logical position and size in the compositor's layout (the space pointers and Xwayland use).
    std::int64_t x = 0, y = 0, width = 0, height = 0;
    // The current mode, in physical pixels, before the output's transform.
    std::int64_t modeWidth = 0, modeHeight = 0;
    std::int32_t scale = 1;
    std::int32_t transform = 0;  // wl_output_transform
    friend bool operator==(const WaylandOutput&, const WaylandOutput&) = default;
};

}  // namespace ondrava
