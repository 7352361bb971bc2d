// Whether the agent counts itself as having the keyboard by what the X server and its window manager say:
// the root window's _NET_ACTIVE_WINDOW and the X input focus, written here by a second client standing in for
// the window manager; where the window manager keeps no such property the agent refuses typing and says so
// once.
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/session/AgentLog.h"
#include "platform/x11/X11ActiveWindowFollower.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

#include "ForkedChild.h"
#include "UiTestKit.h"

// Last: the X headers define macros that clash with names in the Qt headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ondrava {
namespace {

using namespace std::chrono_literals;

enum class Named { absent, none, ours, other, notAWindow };
enum class Focus { none, ours, other };

struct FocusCase {
    const char* name;
    Named active;  // what _NET_ACTIVE_WINDOW holds
    Focus focus;   // where the X input focus is
    bool ours;     // what the agent answers
};

const std::vector<FocusCase> cases = {
    {"our window named active", Named::ours, Focus::ours, true},
    {"another window named active", Named::other, Focus::other, false},
    // A Wayland compositor names no X window while one of its own windows has the keyboard.
    {"no window named active", Named::none, Focus::none, false},
    {"focus on ours, the window manager not caught up", Named::other, Focus::ours, true},
    {"named active, focus elsewhere", Named::ours, Focus::none, true},
    {"no property", Named::absent, Focus::other, true},
    {"property of another type", Named::notAWindow, Focus::other, true},
};

TEST(ActiveWindowFollowerTest, OursWhenTheWindowManagerOrTheFocusSaysSoAndWhenUnsure) {
    test::XvfbServer server{"1280x800x24"};
    ASSERT_TRUE(server.running());
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = test::startQtOn(server.display());
        QWidget ours;
        ours.setGeometry(100, 100, 300, 200);
        ours.show();
        if (!test::waitForQt([&] { return ours.windowHandle()->isExposed(); }, 10s)) return 2;
        AgentLog log;
        const auto follower = X11ActiveWindowFollower::open();
        const X11ActiveWindowFollower logged(test::qtX11Display(), [&](unsigned long w) { return w == ours.winId(); }, log);

        // The window manager's part, from a client of its own.
        Display* wm = XOpenDisplay(server.display().c_str());
        const Window root = DefaultRootWindow(wm);
        const Window other = XCreateSimpleWindow(wm, root, 500, 100, 200, 200, 0, 0, 0);
        XMapWindow(wm, other);
        const Atom property = XInternAtom(wm, "_NET_ACTIVE_WINDOW", False);
        for (const auto& c : cases) {
            const Window named = c.active == Named::ours ? ours.winId() : c.active == Named::other ? other : None;
            if (c.active == Named::absent) {
                XDeleteProperty(wm, root, property);
            } else {
                const unsigned long value = named;
                XChangeProperty(wm, root, property, c.active == Named::notAWindow ? XA_CARDINAL : XA_WINDOW, 32,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
            }
            XSetInputFocus(wm, c.focus == Focus::ours ? ours.winId() : c.focus == Focus::other ? other : None,
                           RevertToNone, CurrentTime);
            XSync(wm, False);
            self.send(std::string(c.name) + ": " + (follower->isActive() ? "ours" : "not ours"));
        }
        XDeleteProperty(wm, root, property);
        XSync(wm, False);
        const bool first = logged.isActive();
        const bool second = logged.isActive();
        const std::string lines = log.allLines();
        const auto said = lines.find("Trình quản lý cửa sổ không cho biết");
        self.send(std::string(first && second ? "refused" : "let through") + ", told " +
                  (said == std::string::npos ? "never" : lines.find("Trình quản lý", said + 1) == std::string::npos ? "once" : "again"));
        XCloseDisplay(wm);
        return 0;
    });
    ASSERT_TRUE(child.started());
    for (const auto& c : cases) {
        EXPECT_EQ(child.readLine(), std::string(c.name) + ": " + (c.ours ? "ours" : "not ours"));
    }
    EXPECT_EQ(child.readLine(), "refused, told once");
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace ondrava
