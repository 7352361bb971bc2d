// A staff member who keeps clicks waiting where "Cho xem lại" will appear, and asks to view again the
// instant the customer presses "Dừng", must not get the share back: control's end drops the clicks that still
// wait, and the question ignores presses in its first moment. Only the customer's own click answers it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "matrix/ShareUnderTest.h"
#include "support/CustomerMouse.h"
#include "support/WaitFor.h"

// Last: Xlib defines macros (None, Status) that the headers above use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

const std::string consentTitle = "Xem lại màn hình";
// The question is centred on the 1280×800 screen; "Cho xem lại" is the left one of its two buttons, which
// are right-aligned, at least 90 wide, the row 122 to 154 from the panel's top. This point lies inside it
// whatever the font.
const QPoint consentPanelAt(640 - 420 / 2, 400 - 170 / 2);
const QPoint yesButton = consentPanelAt + QPoint(400 - 90 - 8 - 45, 138);

// The customer moves the agent's window aside, as one does with a window in the way: the staff member's
// presses are refused over the agent's own windows, so the clicks must first land on the desktop.
bool moveWindowNamed(const std::string& display, const std::string& title, int x, int y) {
    ::Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool moved = false;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count && !moved; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, children[i], name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) !=
            Success) {
            continue;
        }
        if (data && std::string(reinterpret_cast<char*>(data), items) == title) {
            XMoveWindow(d, children[i], x, y);
            moved = true;
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    XSync(d, False);
    XCloseDisplay(d);
    return moved;
}

TEST(ConsentAttack, ClicksQueuedWhereTheQuestionAppearsNeverAnswerIt) {
    ShareUnderTest share;
    ASSERT_TRUE(share.ready());
    // Before the agent starts, so that its toolkit knows the customer's pointer from the start.
    CustomerMouse mouse(share.app().display());
    ASSERT_TRUE(mouse.ready());
    ASSERT_TRUE(share.join());
    ASSERT_TRUE(share.startSharing());
    ASSERT_TRUE(share.grantControl());
    ASSERT_TRUE(moveWindowNamed(share.app().display(), ShareUnderTest::mainWindowTitle, 790, 80));
    ASSERT_TRUE(waitFor([&] {
        const auto w = share.window(ShareUnderTest::mainWindowTitle);
        return w && !w->contains(yesButton);
    }));
    share.recorder().clear();
    StaffMember& staff = share.staff();
    const auto stopButton = share.stopButton();
    ASSERT_TRUE(stopButton);

    // Six clicks, each after the first held back for the double-click time: they would land over two
    // seconds, on the desktop first and then on the question.
    const Spot aim = ShareUnderTest::normalised(yesButton);
    constexpr int queued = 6;
    for (int i = 0; i < queued; ++i) ASSERT_TRUE(staff.send(StaffMember::input("click", aim.x, aim.y)));
    const auto pressesAtAim = [&] {
        int n = 0;
        for (const auto& e : share.recorder().events()) {
            n += e.type == ButtonPress && e.x == yesButton.x() && e.y == yesButton.y() ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return pressesAtAim() >= 1; })) << describe(share.recorder().events());

    // The customer presses "Dừng"; the staff member asks again the moment the server hears of it.
    mouse.click(*stopButton);
    ASSERT_TRUE(waitFor([&] { return share.lastState("screenState") == "stopped"; }, 10s));
    const int beforeTheEnd = pressesAtAim();
    ASSERT_TRUE(staff.send(R"({"type":"screenStart","viewer":"Lan","monitor":0})"));
    ASSERT_TRUE(waitFor([&] { return share.lastState("screenState") == "asking"; }, 10s));
    ASSERT_TRUE(waitFor([&] { return share.window(consentTitle).has_value(); }, 10s));
    EXPECT_TRUE(share.window(consentTitle)->contains(yesButton)) << "the clicks would aim elsewhere";

    // Behind at most two seconds of held-back clicks, the rest would have come by now.
    EXPECT_FALSE(waitFor([&] { return share.lastState("screenState") == "sharing"; }, 4s))
        << "the staff member's queued clicks answered the question";
    const std::string held = share.lastState("screenState");
    EXPECT_EQ(held, "asking");
    EXPECT_TRUE(share.window(consentTitle).has_value()) << "the question left the screen without the customer";
    const int afterTheEnd = pressesAtAim() - beforeTheEnd;
    EXPECT_EQ(afterTheEnd, 0) << describe(share.recorder().events());
    EXPECT_FALSE(share.anythingHeld());

    // The customer's own click on the same spot answers it.
    const auto asked = std::chrono::steady_clock::now();
    mouse.click(yesButton);
    EXPECT_TRUE(waitFor([&] { return share.lastState("screenState") == "sharing"; }, 10s))
        << "the customer's click on \"Cho xem lại\" did not answer";
    std::printf("[matrix] consent attack: %d staff clicks queued, %d reached the X server before \"Dừng\", %d after; "
                "state stayed \"%s\" for 4 s; the customer's own click shared again after %lld ms\n",
                queued, beforeTheEnd, afterTheEnd, held.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - asked)
                                           .count()));
}

}  // namespace
}  // namespace ondrava::test
