// The staff member's typing on a GNOME desktop right after their click moved the keyboard from our window to
// one of the desktop's own: the text is not refused as if it went to ours.
#include <string>

#include "wayland/gnome/agent/GnomeAgentTest.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

class GnomeTypingTest : public GnomeAgentTest {};

// The system's dialog leaves the keyboard with our main window; the staff member's click into the GTK field
// takes it, and the text sent the moment that click has landed arrives whole.
TEST_F(GnomeTypingTest, TextRightAfterAClickIntoTheDesktopsWindowArrivesWhole) {
    ASSERT_NO_FATAL_FAILURE(grantControl(1, "gnome-agent-typing-dialog"));

    const QSize second = desktop->monitors().at(1).geometry.size();
    const QPoint field = gtkField.center();
    agent->staff().send(StaffMember::input("click", field.x() / static_cast<double>(second.width()),
                                           field.y() / static_cast<double>(second.height())));
    ASSERT_TRUE(agent->probeSaw("gtk", [](const QJsonObject& e) { return e["event"] == "release"; }))
        << "the staff member's click into the GTK field";
    agent->staff().send(R"({"type":"controlInput","action":"text","text":"Xin chào 👋 Tiếng Việt"})");
    EXPECT_TRUE(waitFor([&] { return agent->fieldText("gtk") == "Xin chào 👋 Tiếng Việt"; }, 20s))
        << agent->fieldText("gtk");
}

}  // namespace
}  // namespace ondrava::test
