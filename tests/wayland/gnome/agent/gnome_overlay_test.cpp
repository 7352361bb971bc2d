// The annotation overlay on a GNOME desktop: it covers the shared monitor on Xwayland, and with nothing drawn
// (never, or no longer) clicks on that monitor reach the Wayland-native window beneath it.
#include <cmath>
#include <string>

#include "wayland/gnome/agent/GnomeAgentTest.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

struct OverlayCase {
    const char* name;
    const char* annotation;  // sent once sharing runs, or null
};

class GnomeOverlayTest : public GnomeAgentTest, public ::testing::WithParamInterface<OverlayCase> {};

TEST_P(GnomeOverlayTest, ClicksReachTheWindowBeneath) {
    const auto monitors = desktop->monitors();
    ASSERT_EQ(monitors.size(), 2u);
    ASSERT_TRUE(startSharing(1));
    ASSERT_TRUE(frameOf(1, secondMonitorColour));
    if (GetParam().annotation) ASSERT_TRUE(agent->staff().send(GetParam().annotation));
    ASSERT_TRUE(waitFor([&] { return agent->app().windowNamed("Ondrava annotations").has_value(); }, 20s))
        << "the overlay never showed";

    // Each click a little lower, so that a press the probe logs is the one just made.
    int y = 380;
    const auto clickReaches = [&](std::chrono::milliseconds within) {
        y += 4;
        if (!desktop->click(monitors[1].connector, {700, y})) return false;
        return agent->probeSaw(
            "gtk",
            [&](const QJsonObject& e) {
                return e["event"] == "press" && std::abs(e["x"].toDouble() - 700) < 1.5 &&
                       std::abs(e["y"].toDouble() - y) < 1.5;
            },
            within);
    };
    // The desktop may drop a click made the moment our windows map; a swallowed one never arrives.
    const bool through = waitFor([&] { return clickReaches(1s); }, 20s);
    if (auto shot = desktop->screenshot(monitors[1].connector)) {
        saveArtifact(*shot, std::string("gnome-overlay-") + GetParam().name + ".png");
    }
    ASSERT_TRUE(through) << "the overlay swallows clicks on the shared monitor";
    EXPECT_TRUE(clickReaches(10s)) << "a later click was swallowed";
    EXPECT_TRUE(agent->nothingHeldIn("gtk"));
}

INSTANTIATE_TEST_SUITE_P(
    Overlay, GnomeOverlayTest,
    ::testing::Values(OverlayCase{"empty", nullptr},
                      OverlayCase{"drawnAndGone",
                                  R"({"type":"screenAnnotate","kind":"box","points":[[0.1,0.1],[0.4,0.3]],"ttl":1})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ondrava::test
