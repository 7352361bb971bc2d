// Control and the customer's own input on a GNOME desktop, as a customer runs the agent: the customer's
// clicks reach their windows on the shared monitor under our overlay, and Cancel in the system's dialog
// declines control while sharing goes on.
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

class GnomeControlTest : public GnomeAgentTest {};

TEST_F(GnomeControlTest, TheCustomersOwnClicksGoThroughWhileTheScreenIsShared) {
    ASSERT_TRUE(startSharing(1));
    ASSERT_TRUE(frameOf(1, secondMonitorColour));
    ASSERT_TRUE(desktop->click(desktop->monitors().at(1).connector, {400, 400}));
    EXPECT_TRUE(agent->probeSaw("gtk", [](const QJsonObject& e) {
        return e["event"] == "press" && std::abs(e["x"].toDouble() - 400) <= 1 && std::abs(e["y"].toDouble() - 400) <= 1;
    })) << "the shared monitor took the customer's click";
}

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
