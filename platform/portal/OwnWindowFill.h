// Paints the agent's own windows out of a monitor's picture with a flat grey, as the X11 capture does where
// it cannot composite what lies beneath: no compositor leaves a client's windows out of a screen cast. A
// pure function, safe on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "app/screen/ImageChanges.h"
#include "platform/x11/X11OwnWindows.h"

namespace ondrava {

inline constexpr std::uint8_t ownWindowGrey = 0x40;

// `rects` and `area` are in desktop coordinates; the picture (BGRX rows of `stride` bytes, width x height
// pixels) shows `area`, possibly at another scale. Every pixel a rectangle touches is painted; what lies
// outside the picture is ignored. Gives the picture's rectangles it painted.
std::vector<ImageRect> fillOwnWindows(const std::vector<X11Rect>& rects, const X11Rect& area, std::uint8_t* pixels, std::int64_t width,
                    std::int64_t height, std::int64_t stride);

}  // namespace ondrava
