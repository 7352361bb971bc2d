// Nothing stays held: while the staff member holds a modifier, a mouse button or a drag on the customer's
// desktop, each way control can end (the connection dropped, the server's goodbye, the staff member's
// release, the customer's "Dừng", the agent told to quit) leaves no key and no button down on the X server.
// A key message presses and lets go of its modifiers in one go, so a modifier is held only while such
// messages are still on their way: the keys follow six clicks, each of which after the first the agent
// holds back for the double-click time, and control ends while they wait; what still waits is dropped, so
// the modifier never goes down at all.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "matrix/ShareUnderTest.h"
#include "support/CustomerMouse.h"
#include "support/WaitFor.h"

// Last: Xlib defines macros (None, Status) that the headers above use as names.
#include <X11/X.h>
#include <X11/keysym.h>

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

struct Held {
    const char* name;
    unsigned long modifier;  // the keysym of the modifier key it holds, or 0 for a button
    std::string key;         // the key message that carries the modifier
    unsigned buttonMask;     // the button it holds down, or 0
    bool drag;
};

const Held helds[] = {
    {"Shift", XK_Shift_L, StaffMember::key("ArrowLeft", false, true, false), 0, false},
    {"Control", XK_Control_L, StaffMember::key("ArrowLeft", true, false, false), 0, false},
    {"Alt", XK_Alt_L, StaffMember::key("ArrowLeft", false, false, true), 0, false},
    {"LeftButton", 0, "", Button1Mask, false},
    {"RightButton", 0, "", Button3Mask, false},
    {"Drag", 0, "", Button1Mask, true},
};

struct Ending {
    const char* name;
    // Ends control; true when the ending took effect as it should.
    std::function<bool(ShareUnderTest&, CustomerMouse&)> end;
    bool agentQuits;
};

const Ending endings[] = {
    {"ConnectionDropped",
     [](ShareUnderTest& share, CustomerMouse&) {
         return share.staff().act("drop") && waitFor([&] { return !share.connected(); }, 10s);
     },
     false},
    {"Bye", [](ShareUnderTest& share, CustomerMouse&) { return share.staff().act("bye"); }, false},
    {"ControlRelease",
     [](ShareUnderTest& share, CustomerMouse&) {
         return share.staff().send(R"({"type":"controlRelease"})") &&
                waitFor([&] { return share.lastState("controlState") == "revoked"; }, 10s);
     },
     false},
    {"CustomerPressesStop",
     [](ShareUnderTest& share, CustomerMouse& mouse) {
         const auto button = share.stopButton();
         if (!button) return false;
         mouse.click(*button);
         return waitFor([&] { return share.lastState("screenState") == "stopped"; }, 10s);
     },
     false},
    {"Sigterm",
     [](ShareUnderTest& share, CustomerMouse&) {
         return kill(share.app().pid(), SIGTERM) == 0 && share.app().app().waitForFinished(20000);
     },
     true},
};

void PrintTo(const Held& held, std::ostream* out) { *out << held.name; }
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class NothingStaysHeld : public testing::TestWithParam<std::tuple<Held, Ending>> {};

TEST_P(NothingStaysHeld, WhenControlEnds) {
    const auto& [held, ending] = GetParam();
    ShareUnderTest share;
    ASSERT_TRUE(share.ready());
    // Before the agent starts, so that its toolkit knows the customer's pointer from the start.
    CustomerMouse mouse(share.app().display());
    ASSERT_TRUE(mouse.ready());
    ASSERT_TRUE(share.join());
    ASSERT_TRUE(share.startSharing());
    ASSERT_TRUE(share.grantControl());
    share.recorder().clear();
    StaffMember& staff = share.staff();
    const Spot spot = share.clearSpot();

    const unsigned modifier = held.modifier ? share.recorder().keycodeOf(held.modifier) : 0;
    const auto modifierPressed = [&] {
        for (const auto& e : share.recorder().events()) {
            if (e.type == KeyPress && e.detail == modifier) return true;
        }
        return false;
    };
    if (held.modifier != 0) {
        // Each click after the first waits in the agent until the double-click time has passed since the
        // one before; the keys queue up behind them.
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(staff.send(StaffMember::input("click", spot.x, spot.y)));
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(staff.send(held.key));
        const auto presses = [&] {
            int n = 0;
            for (const auto& e : share.recorder().events()) n += e.type == ButtonPress ? 1 : 0;
            return n;
        };
        ASSERT_TRUE(waitFor([&] { return presses() >= 2; })) << describe(share.recorder().events());
        ASSERT_FALSE(modifierPressed()) << "the keys were not held back: nothing would be on its way";
    } else {
        const std::string button = held.buttonMask == Button3Mask ? R"("button":"right")" : "";
        ASSERT_TRUE(staff.send(StaffMember::input("down", spot.x, spot.y, button)));
        if (held.drag) {
            for (int i = 1; i <= 5; ++i) ASSERT_TRUE(staff.send(StaffMember::input("move", spot.x, spot.y + 0.03 * i)));
        }
        const QPoint last = ShareUnderTest::global({spot.x, held.drag ? spot.y + 0.15 : spot.y});
        ASSERT_TRUE(waitFor([&] {
            const auto events = share.recorder().events();
            return share.anythingHeld() && !events.empty() && events.back().x == last.x() &&
                   events.back().y == last.y();
        })) << describe(share.recorder().events());
    }

    EXPECT_TRUE(ending.end(share, mouse)) << ending.name;
    if (held.modifier != 0) {
        // Behind the held-back clicks the keys would have reached the server within the agent's limit of
        // two seconds of lateness.
        EXPECT_FALSE(waitFor(modifierPressed, 3s))
            << held.name << " went down after control ended: " << describe(share.recorder().events());
    }
    EXPECT_TRUE(share.nothingHeldWithin(10s)) << held.name << " stayed held after " << ending.name << ": "
                                               << describe(share.recorder().pressesAndReleases());
    if (ending.agentQuits) {
        EXPECT_EQ(share.app().app().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(share.app().app().exitCode(), 0);
    } else {
        EXPECT_EQ(share.app().app().state(), QProcess::Running) << "the agent ended";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NothingStaysHeld,
                         testing::Combine(testing::ValuesIn(helds), testing::ValuesIn(endings)),
                         [](const testing::TestParamInfo<NothingStaysHeld::ParamType>& param) {
                             return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
                         });

}  // namespace
}  // namespace ondrava::test
