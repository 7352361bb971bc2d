/*
 * Maps normalised positions onto the shared display's pixel grid and tests whether a global point
 * lies on the display.
 */
#include "agent_core/control/DisplayRect.h"

#include <algorithm>
#include <cmath>

namespace ondrava {
namespace {

double unit(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

}  // namespace

// Scales by size minus one and rounds; e.g. width 1920 maps nx 1 to x+1919 and nx 0.5 to x+960.
// NaN counts as 0, and a width under 1 maps everything to x.
ScreenPoint DisplayRect::point(double nx, double ny) const {
    const double w1 = std::max(width - 1, 0.0);
    const double h1 = std::max(height - 1, 0.0);
    return {x + std::round(unit(nx) * w1), y + std::round(unit(ny) * h1)};
}

bool DisplayRect::contains(double px, double py) const {
    return x <= px && px < x + width && y <= py && py < y + height;
}

}  // namespace ondrava
