#include <gtest/gtest.h>

#include "agent/DesktopChoice.h"

namespace ondrava {
namespace {

struct Case {
    DesktopEnvironment environment;
    DesktopKind kind;
    bool windowsHaveNoPlace;
};

class DesktopChoiceTest : public testing::TestWithParam<Case> {};

TEST_P(DesktopChoiceTest, PicksTheDesktopAndRequiresXForOurWindows) {
    const Case& c = GetParam();
    EXPECT_EQ(DesktopChoice::kind(c.environment), c.kind);
    const auto missing = DesktopChoice::missingWindowSystem(c.environment);
    EXPECT_EQ(missing.has_value(), c.windowsHaveNoPlace);
    if (missing) EXPECT_TRUE(missing->starts_with("[lỗi] ")) << *missing;
}

INSTANTIATE_TEST_SUITE_P(
    Environments, DesktopChoiceTest,
    testing::Values(
        Case{{std::nullopt, std::nullopt, ":0"}, DesktopKind::x11, false},
        Case{{std::nullopt, "x11", ":1"}, DesktopKind::x11, false},
        // No X display on an X11 session is the toolkit's to report, as before.
        Case{{std::nullopt, std::nullopt, std::nullopt}, DesktopKind::x11, false},
        Case{{"wayland-0", std::nullopt, ":0"}, DesktopKind::wayland, false},
        Case{{"wayland-0", "x11", ":0"}, DesktopKind::wayland, false},
        // Logged in to Wayland but started where the socket's name was not passed on.
        Case{{std::nullopt, "wayland", ":0"}, DesktopKind::wayland, false},
        Case{{"wayland-0", "wayland", std::nullopt}, DesktopKind::wayland, true},
        Case{{std::nullopt, "wayland", std::nullopt}, DesktopKind::wayland, true}));

}  // namespace
}  // namespace ondrava
