// The customer's own presses told apart from the agent's XTest input on a real X server: a nested server
// whose own mouse and keyboard the customer's hands drive from outside, while a client of the test's posts
// through the nested server's XTEST devices as the agent does.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/control/InputInjector.h"
#include "fakes/ManualQueue.h"
#include "fakes/RecordingEventPoster.h"
#include "platform/x11/X11CustomerInput.h"
#include "platform/x11/XTestEventPoster.h"
#include "support/CustomerMouse.h"
#include "support/CustomersHands.h"
#include "support/RecordingXClient.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace ondrava {
namespace {

using namespace std::chrono_literals;

class CustomerInputX11Test : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nested.running());
        ASSERT_TRUE(hands.ready());
        staff = XOpenDisplay(nested.display().c_str());
        ASSERT_NE(staff, nullptr);
        input = X11CustomerInput::open(queue, nested.display());
        ASSERT_TRUE(input);
        watch = input->watch([this] { ++told; });
        // Over the nested server's window, which then has the outer keyboard too.
        hands.moveTo({5, 5});
    }
    void TearDown() override {
        if (staff) XCloseDisplay(staff);
    }

    // Clicks and keys through the nested server's XTEST devices, as the agent posts them, handled by the
    // server before this returns.
    void staffBurst() {
        for (unsigned button : {1u, 3u, 1u}) {
            XTestFakeButtonEvent(staff, button, True, CurrentTime);
            XTestFakeButtonEvent(staff, button, False, CurrentTime);
        }
        for (KeySym k : {XK_a, XK_Shift_L, XK_Return}) {
            XTestFakeKeyEvent(staff, XKeysymToKeycode(staff, k), True, CurrentTime);
            XTestFakeKeyEvent(staff, XKeysymToKeycode(staff, k), False, CurrentTime);
        }
        XSync(staff, False);
    }
    // Waits until at least n presses were told, then lets everything already on its way arrive.
    int toldAfter(int n) {
        test::waitFor([&] { return told >= n; }, 10s, [&] { queue->runPending(); });
        queue->runPending();
        return told;
    }

    test::XvfbServer nested{"1024x700x24", {}, test::XServerKind::nested};
    test::CustomersHands hands{nested};
    ::Display* staff = nullptr;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<X11CustomerInput> input;
    std::shared_ptr<void> watch;
    int told = 0;
};

// The agent's own presses come in a burst, all on the server before the customer's: told wrongly, they
// would be counted before or with the customer's one.
TEST_F(CustomerInputX11Test, OnlyTheCustomersOwnPressesAreTold) {
    struct Case {
        const char* name;
        bool staffHoldsAButton;  // the X server sends every click to the window the staff pressed on
        std::function<void(test::CustomersHands&)> customer;
    };
    const Case cases[] = {
        {"left click", false, [](test::CustomersHands& h) { h.click({500, 300}); }},
        {"key", false, [](test::CustomersHands& h) { h.key(XK_b); }},
        {"right click while the staff holds the left button", true,
         [](test::CustomersHands& h) { h.click({200, 600}, 3); }},
        {"left click while the staff holds the left button", true,
         [](test::CustomersHands& h) { h.click({600, 100}); }},
        {"wheel", false, [](test::CustomersHands& h) { h.click({300, 300}, 5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hands.moveTo({10, 10});
        told = 0;
        staffBurst();
        if (c.staffHoldsAButton) {
            XTestFakeMotionEvent(staff, 0, 50, 50, CurrentTime);
            XTestFakeButtonEvent(staff, 1, True, CurrentTime);
            XSync(staff, False);
        }
        c.customer(hands);
        EXPECT_EQ(toldAfter(1), 1);
        if (c.staffHoldsAButton) {
            XTestFakeButtonEvent(staff, 1, False, CurrentTime);
            XSync(staff, False);
        }
    }
}

TEST_F(CustomerInputX11Test, XTestDevicesAddedAfterTheStartAreTheAgentsToo) {
    // A second master pointer brings XTEST devices of its own into the hierarchy.
    test::CustomerMouse second(nested.display());
    ASSERT_TRUE(second.ready());
    for (int i = 0; i < 3; ++i) second.click({100 + 10 * i, 100});
    staffBurst();
    hands.click({400, 400});
    EXPECT_EQ(toldAfter(1), 1);
}

TEST_F(CustomerInputX11Test, PressesAreToldToEveryWatchUntilItIsLetGo) {
    int second = 0;
    auto other = input->watch([&] { ++second; });
    hands.click({400, 400});
    EXPECT_EQ(toldAfter(1), 1);
    EXPECT_EQ(second, 1);

    watch.reset();
    hands.key(XK_c);
    EXPECT_TRUE(test::waitFor([&] { return second == 2; }, 10s, [&] { queue->runPending(); }));
    EXPECT_EQ(told, 1) << "told after its watch was let go";
}

// The customer's press ends what the staff side has on its way, as the end of control does: clicks the
// poster still holds back for the double-click time, and a shortcut behind them, never reach the server.
TEST_F(CustomerInputX11Test, TheCustomersPressDropsTheStaffsInputStillOnItsWay) {
    test::RecordingXClient record(nested.display());
    ASSERT_TRUE(record.recording());
    auto poster = XTestEventPoster::open(queue, nested.display());
    ASSERT_TRUE(poster);
    InputInjector injector(poster, std::make_shared<FakeActiveApplication>());
    auto releasing = input->watch([&] { injector.releaseAll(); });
    const DisplayRect screen{0, 0, 1024, 700};
    const ControlInput click{ControlInput::Click{0.1, 0.1, ControlInput::Button::left}};
    for (int i = 0; i < 6; ++i) injector.apply(click, screen);
    poster->post(KeyEvent{48, true, EventFlags::shift, {}});
    poster->post(KeyEvent{48, false, EventFlags::shift, {}});
    const auto staffPresses = [&] {
        int n = 0;
        for (const auto& e : record.pressesAndReleases()) n += e.type == ButtonPress && e.x < 200 && e.y < 200 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(test::waitFor([&] { return staffPresses() >= 1; })) << test::describe(record.events());

    hands.click({600, 400});
    ASSERT_EQ(toldAfter(1), 1);
    const int beforeThePress = staffPresses();
    // Behind the held-back clicks the rest would have come within the poster's two seconds of lateness.
    EXPECT_FALSE(test::waitFor([&] { return staffPresses() > beforeThePress; }, 3s))
        << test::describe(record.pressesAndReleases());
    for (const auto& e : record.pressesAndReleases()) EXPECT_NE(e.type, KeyPress) << test::describe(record.events());
}

TEST_F(CustomerInputX11Test, ALostServerEndsTheWatchingQuietly) {
    hands.click({400, 400});
    ASSERT_EQ(toldAfter(1), 1);
    XCloseDisplay(staff);
    staff = nullptr;
    nested.kill();
    watch.reset();
    input.reset();  // joins the watching thread, which must have given up on its own
    SUCCEED();
}

}  // namespace
}  // namespace ondrava
