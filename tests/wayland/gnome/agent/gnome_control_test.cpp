// Control and the customer's own input on a GNOME desktop, as a customer runs the agent: the staff member's
// clicks land at their pixel, under a drawing too, and stop with control; the customer's clicks reach their
// windows on the shared monitor under our overlay; Cancel in the system's dialog declines control while
// sharing goes on.
#include <csignal>
#include <functional>
#include <ostream>
#include <string>

#include "wayland/gnome/agent/GnomeAgentTest.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// The normalised position of a point of a monitor's window.
std::string at(const std::string& action, QPoint point, QSize monitor) {
    return StaffMember::input(action, point.x() / static_cast<double>(monitor.width()),
                              point.y() / static_cast<double>(monitor.height()));
}

const QSize first(1280, 800);

std::string typed(const std::string& text) { return R"({"type":"controlInput","action":"text","text":")" + text + R"("})"; }

// The probe saw a press at a window-local point, to the pixel.
bool pressAt(const QJsonObject& e, QPoint p) {
    return e["event"] == "press" && std::abs(e["x"].toDouble() - p.x()) <= 1 && std::abs(e["y"].toDouble() - p.y()) <= 1;
}

class GnomeControlTest : public GnomeAgentTest {};

TEST_F(GnomeControlTest, TheCustomersOwnClicksGoThroughWhileTheScreenIsShared) {
    ASSERT_TRUE(startSharing(1));
    ASSERT_TRUE(frameOf(1, secondMonitorColour));
    ASSERT_TRUE(desktop->click(desktop->monitors().at(1).connector, {400, 400}));
    EXPECT_TRUE(agent->probeSaw("gtk", [](const QJsonObject& e) {
        return e["event"] == "press" && std::abs(e["x"].toDouble() - 400) <= 1 && std::abs(e["y"].toDouble() - 400) <= 1;
    })) << "the shared monitor took the customer's click";
}

// Whether a frame shows the green box drawn by `drawBox` (its left edge, somewhere across a few pixels).
bool showsTheBox(const QImage& image) {
    for (int x = image.width() * 4 / 100; x < image.width() * 6 / 100; ++x) {
        const QRgb p = image.pixel(x, image.height() * 12 / 100);
        if (qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 60) return true;
    }
    return false;
}
const std::string drawBox =
    R"({"type":"screenAnnotate","kind":"box","points":[[0.05,0.05],[0.3,0.2]],"color":"#00ff00","ttl":60})";

// Control granted through the system's dialog: the staff member's click lands at its pixel on the second
// monitor, and on the first after the switch while a drawing shows over it (mutter would give the shown
// overlay every press over it: the overlay makes way while the staff member clicks); text typed right after
// a click into a field arrives whole there, Unicode in the GTK one, ASCII in the Qt one; "controlRelease"
// lets go of a held button and nothing the staff side sends after it lands; "Dừng" closes the portal's
// session. (The Qt window has had no click before the drawing: a focused full-screen window would sit above
// the overlay.)
TEST_F(GnomeControlTest, StaffClicksAndTypesIntoNativeWindowsOnBothMonitors) {
    ASSERT_NO_FATAL_FAILURE(grantControl(1, "gnome-agent-control-dialog"));
    const QSize second = desktop->monitors().at(1).geometry.size();

    agent->staff().send(at("click", {600, 400}, second));
    EXPECT_TRUE(agent->probeSaw("gtk", [](const QJsonObject& e) { return pressAt(e, {600, 400}); }))
        << "the staff member's click on the second monitor";
    agent->staff().send(at("click", gtkField.center(), second));
    agent->staff().send(typed("Xin chào 👋 Tiếng Việt"));
    EXPECT_TRUE(waitFor([&] { return agent->fieldText("gtk") == "Xin chào 👋 Tiếng Việt"; }, 20s))
        << agent->fieldText("gtk");

    send(R"({"type":"screenMonitor","monitor":0})", "screenState");
    ASSERT_TRUE(frameOf(0, firstMonitorColour));
    agent->staff().send(drawBox);
    ASSERT_TRUE(agent->frameWhere([](const QImage& image, const JsonObject&) { return showsTheBox(image); }))
        << (saveArtifact(agent->latestFrame(), "gnome-agent-no-drawing.png"), "the drawing never showed");
    // Inside the box, below the text field.
    agent->staff().send(at("click", {200, 130}, first));
    EXPECT_TRUE(agent->probeSaw("qt", [](const QJsonObject& e) { return pressAt(e, {200, 130}); }))
        << "the staff member's click under a drawing";
    agent->staff().send(at("click", qtField.center(), first));
    agent->staff().send(typed("Hello, world 42"));
    EXPECT_TRUE(waitFor([&] { return agent->fieldText("qt") == "Hello, world 42"; }, 20s)) << agent->fieldText("qt");
    EXPECT_EQ(agent->fieldText("gtk"), "Xin chào 👋 Tiếng Việt") << "nothing more reached the GTK field";

    agent->staff().send(at("down", {300, 500}, first));
    EXPECT_TRUE(agent->probeSaw("qt", [](const QJsonObject& e) { return pressAt(e, {300, 500}); }));
    send(R"({"type":"controlRelease"})", "controlState");
    EXPECT_TRUE(waitFor([&] { return agent->nothingHeldIn("qt") && agent->nothingHeldIn("gtk"); }, 20s)) << agent->log();
    const auto seen = agent->probe("qt").size();
    agent->staff().send(at("click", {400, 500}, first));
    ASSERT_TRUE(agent->frameWhere([](const QImage&, const JsonObject&) { return true; }));
    EXPECT_EQ(agent->probe("qt").size(), seen) << "input after controlRelease reached the desktop";

    ASSERT_TRUE(pressStop());
    EXPECT_TRUE(waitFor([&] { return desktop->portalSessions().empty(); }, 20s)) << "the portal session stayed open";
    EXPECT_TRUE(waitFor([&] { return desktop->mutterSessions().empty(); }, 20s)) << "the desktop still shares";
}

// However the agent's part ends, a button the staff member holds comes up and the desktop shares no more.
struct Ending {
    const char* name;
    std::function<bool(AgentOnGnome&)> end;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class GnomeControlEndingTest : public GnomeControlTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(GnomeControlEndingTest, LetsGoOfAHeldButtonAndClosesThePortalSession) {
    ASSERT_NO_FATAL_FAILURE(grantControl(1));
    const QSize second = desktop->monitors().at(1).geometry.size();
    agent->staff().send(at("down", {600, 400}, second));
    ASSERT_TRUE(agent->probeSaw("gtk", [](const QJsonObject& e) { return pressAt(e, {600, 400}); }));
    ASSERT_TRUE(GetParam().end(*agent));
    EXPECT_TRUE(waitFor([&] { return agent->nothingHeldIn("gtk"); }, 20s)) << "the staff member's button stayed down";
    EXPECT_TRUE(waitFor([&] { return desktop->portalSessions().empty(); }, 20s)) << "the portal session stayed open";
    EXPECT_TRUE(waitFor([&] { return desktop->mutterSessions().empty(); }, 20s)) << "the desktop still shares";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, GnomeControlEndingTest,
    ::testing::Values(Ending{"ConnectionDropped", [](AgentOnGnome& a) { return a.staff().act("drop"); }},
                      Ending{"Bye", [](AgentOnGnome& a) { return a.staff().act("bye"); }},
                      Ending{"Sigterm",
                             [](AgentOnGnome& a) {
                                 return kill(a.app().pid(), SIGTERM) == 0 && a.app().app().waitForFinished(20000);
                             }}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(GnomeControlTest, CancelInTheDialogDeclinesControlAndSharingGoesOn) {
    ASSERT_TRUE(startSharing(0));
    const auto before = send(R"({"type":"controlRequest","viewer":"Lan"})", "controlState");
    ASSERT_TRUE(desktop->answerDialog(DialogAnswer::cancel, 30s, "gnome-agent-control-cancel-dialog"));
    const auto refused = agent->next("controlState", before);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->string("state"), "declined");
    EXPECT_EQ(refused->string("by"), "system");
    EXPECT_EQ(agent->lastState("screenState"), "sharing");
    EXPECT_TRUE(frameOf(0, firstMonitorColour));
    // Input from the staff member reaches nothing.
    const auto seen = agent->probe("qt").size();
    agent->staff().send(at("click", qtField.center(), first));
    ASSERT_TRUE(agent->frameWhere([](const QImage&, const JsonObject&) { return true; }));
    EXPECT_EQ(agent->probe("qt").size(), seen);
    const auto log = agent->log();
    const auto refusal = log.find("[điều khiển] Lan muốn điều khiển máy nhưng chưa được cho phép. Khi hệ thống hỏi, "
                                  "bật cho phép điều khiển từ xa rồi bấm “Chia sẻ”; sau đó nhân viên bấm điều khiển lại.");
    EXPECT_NE(refusal, std::string::npos) << log;
    // What the dialog is and what to press, before it covered the screen.
    EXPECT_LT(log.find("Nhân viên muốn điều khiển máy: khi hệ thống hỏi, bật cho phép điều khiển từ xa rồi bấm "
                       "“Chia sẻ” để đồng ý, hoặc bấm “Huỷ” để từ chối."),
              refusal)
        << log;
}

}  // namespace
}  // namespace ondrava::test
