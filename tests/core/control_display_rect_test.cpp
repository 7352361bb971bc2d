/*
 * Checks that DisplayRect maps normalised coordinates onto whole pixels inside the rectangle,
 * pinning out-of-range and NaN input, and that contains keeps the left and top edges but not the
 * right and bottom.
 */
#include <limits>

#include <gtest/gtest.h>

#include "agent_core/control/DisplayRect.h"

namespace ondrava {
namespace {

TEST(DisplayRectPoint, MapsOntoTheDisplayNeverPastItsEdge) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        DisplayRect rect;
        double nx, ny;
        ScreenPoint expected;
    };
    const DisplayRect hd{100, 50, 1920, 1080};
    // Scale is one less than the side: with hd, 1 gives 100 + 1919 = 2019, the last pixel, and NaN
    // lands on the origin.
    const Case cases[] = {
        {hd, 0, 0, {100, 50}},
        {hd, 1, 1, {2019, 1129}},
        {hd, 0.5, 0.5, {1060, 590}},  // 959.5 and 539.5 round away from zero
        {hd, 2, -3, {2019, 50}},
        {hd, nan, nan, {100, 50}},
        {{-1280, 0, 1280, 1024}, 1, 0.25, {-1, 256}},
        {{10, 20, 1, 1}, 0.9, 0.9, {10, 20}},
        {{10, 20, 0, 0}, 1, 1, {10, 20}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rect.point(c.nx, c.ny), c.expected) << c.nx << "," << c.ny;
}

TEST(DisplayRectContains, LeftAndTopEdgesInsideRightAndBottomOutside) {
    const DisplayRect r{100, 50, 200, 100};
    struct Case {
        double x, y;
        bool inside;
    };
    // The rectangle spans x in [100, 300) and y in [50, 150).
    const Case cases[] = {{100, 50, true}, {299.5, 149.5, true}, {300, 100, false}, {200, 150, false},
                          {99.9, 100, false}, {200, 49.9, false}};
    for (const auto& c : cases) EXPECT_EQ(r.contains(c.x, c.y), c.inside) << c.x << "," << c.y;
}

}  // namespace
}  // namespace ondrava
