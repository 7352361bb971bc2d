#include <limits>

#include <gtest/gtest.h>

#include "app/control/CgRect.h"

namespace ondrava {
namespace {

TEST(CgRect, ScalesFromTheScreensCorner) {
    struct Case {
        WindowFrame frame;
        GlobalRect expected;
    };
    const Case cases[] = {
        {{100, 200, 300, 400, 0, 0, 1}, {100, 200, 300, 400}},
        {{1380, 100, 300, 200, 1280, 0, 1}, {1380, 100, 300, 200}},
        {{1380, 100, 300, 200, 1280, 0, 2}, {1480, 200, 600, 400}},
        {{-500, 60, 100, 50, -1280, 0, 1.5}, {-110, 90, 150, 75}},
        {{10, 20, 30, 40, 0, 0, 0}, {10, 20, 30, 40}},
        {{10, 20, 30, 40, 0, 0, std::numeric_limits<double>::quiet_NaN()}, {10, 20, 30, 40}},
    };
    for (const auto& c : cases) EXPECT_EQ(cgRect(c.frame), c.expected) << c.frame.x << "," << c.frame.devicePixelRatio;
}

}  // namespace
}  // namespace ondrava
