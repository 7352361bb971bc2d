// The staff member's drawings on a GNOME desktop: a drawing that stays up never keeps the customer from
// their keyboard, their own windows on the shared monitor, or "Dừng".
#include <string>

#include "wayland/gnome/agent/GnomeAgentTest.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

class GnomeOverlayTest : public GnomeAgentTest {};

TEST_F(GnomeOverlayTest, AStandingDrawingLeavesTheCustomersKeyboardClicksAndDungAlone) {
    ASSERT_TRUE(startSharing(1));
    ASSERT_TRUE(frameOf(1, secondMonitorColour));
    const auto second = desktop->monitors().at(1).connector;
    ASSERT_TRUE(desktop->click(second, {280, 64})) << "the customer is typing in their own field";
    // A box that never expires, in the middle of the shared monitor.
    agent->staff().send(
        R"({"type":"screenAnnotate","kind":"box","id":"b","ttl":0,"color":"#2563eb","points":[[0.4,0.4],[0.6,0.6]]})");
    ASSERT_TRUE(agent->frameWhere([](const QImage& image, const JsonObject& header) {
        return header.integer("mon") == 1 && !sameColour(image.pixel(image.width() * 4 / 10, image.height() / 2),
                                                         secondMonitorColour);
    })) << "the box shows in the frames";
    saveArtifact(agent->latestFrame(), "gnome-agent-standing-drawing.png");

    ASSERT_TRUE(desktop->type(second, "Xin chao"));
    EXPECT_TRUE(waitFor([&] { return agent->fieldText("gtk") == "Xin chao"; }, 10s))
        << "a drawing takes no keyboard from the customer: " << agent->fieldText("gtk");

    ASSERT_TRUE(desktop->click(second, {150, 650}));
    EXPECT_TRUE(agent->probeSaw("gtk", [](const QJsonObject& e) {
        return e["event"] == "press" && std::abs(e["x"].toDouble() - 150) <= 1 && std::abs(e["y"].toDouble() - 650) <= 1;
    })) << "a click away from the drawing reaches the window under it";

    // A drawing right over the stop bar leaves "Dừng" to the customer (its part beside the bar shows).
    agent->staff().send(
        R"({"type":"screenAnnotate","kind":"box","id":"c","ttl":0,"color":"#2563eb","points":[[0.2,0.0],[0.8,0.12]]})");
    ASSERT_TRUE(agent->frameWhere([](const QImage& image, const JsonObject& header) {
        return header.integer("mon") == 1 && !sameColour(image.pixel(image.width() / 5, image.height() * 9 / 100),
                                                         secondMonitorColour);
    })) << "the second box shows in the frames";
    // The customer presses "Dừng" again if a press was lost (it was, now and then, on a slow sanitized build).
    const bool stopped = waitFor(
        [&] { return pressStop() && waitFor([&] { return agent->lastState("screenState") == "stopped"; }, 3s); }, 30s);
    EXPECT_TRUE(stopped) << "the customer's Dừng under a drawing stops the share";
}

}  // namespace
}  // namespace ondrava::test
