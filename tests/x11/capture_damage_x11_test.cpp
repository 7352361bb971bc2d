/*
 * Checks that X11CaptureDamage leaves out repaints that lie wholly inside a window of this
 * process, told apart by its _NET_WM_PID, while drawing anywhere else is still reported. A private
 * Xvfb is drawn on through a second Xlib connection, the painter. The capture connection's events
 * go to X11OwnWindows and then to X11CaptureDamage, and takeDamage is asked with the rectangles
 * our windows cover. Each round ends by painting a marker in the corner, so the test knows when
 * all earlier drawing has been reported.
 */
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11/X11CaptureConnection.h"
#include "platform/x11/X11CaptureDamage.h"
#include "platform/x11/X11OwnWindows.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

namespace ondrava {
namespace {

// Override-redirect keeps any window manager from moving the window, and the _NET_WM_PID property
// is how X11OwnWindows tells ours from another client's. The XSync makes the window mapped on the
// server before it is returned.
Window makeWindow(::Display* display, const X11Rect& r, long pid) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x808080;
    attributes.override_redirect = True;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), static_cast<int>(r.x), static_cast<int>(r.y),
                                        static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    // Xlib passes format-32 property data as longs, so the pid is widened before its address is
    // handed over.
    const auto value = static_cast<unsigned long>(pid);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XMapRaised(display, window);
    XSync(display, False);
    return window;
}

// Each call makes and frees its own GC and syncs, so the drawing has reached the server before
// anyone looks for its damage.
void fill(::Display* display, Window window, const X11Rect& r, unsigned long rgb) {
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, window, gc, static_cast<int>(r.x), static_cast<int>(r.y), static_cast<unsigned>(r.width),
                   static_cast<unsigned>(r.height));
    XFreeGC(display, gc);
    XSync(display, False);
}

// A part lies wholly within the whole exactly when cutting it to the whole leaves it unchanged;
// meets only asks for a non-empty overlap.
bool inside(const X11Rect& part, const X11Rect& whole) { return part.intersected(whole) == part; }
bool meets(const X11Rect& a, const X11Rect& b) { return !a.intersected(b).empty(); }

// The overlay repaints ten times a second while drawings show; that must not count as a change of the
// screen, while drawing by anyone else, beside our windows or in theirs, still does.
TEST(CaptureDamageX11, OurOwnWindowsRepaintsAreNoChangeOfTheScreen) {
    test::XvfbServer xvfb{"1000x700x24"};
    ASSERT_TRUE(xvfb.running());
    ::Display* painter = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(painter, nullptr);
    auto opened = X11CaptureConnection::open(xvfb.display());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11CaptureConnection>>(opened));
    auto connection = std::get<std::shared_ptr<X11CaptureConnection>>(opened);
    // Our windows are those whose _NET_WM_PID is this test process's pid.
    X11OwnWindows own(*connection, {getpid()});
    own.start();
    X11CaptureDamage damage(*connection, own);

    const X11Rect area{0, 0, 1000, 700};
    const X11Rect oursAt{100, 100, 300, 200}, othersAt{500, 100, 200, 200}, marker{950, 650, 20, 20};
    const Window ours = makeWindow(painter, oursAt, getpid());
    // Adding 100000 gives a pid other than ours, so this window counts as another client's.
    const Window others = makeWindow(painter, othersAt, getpid() + 100000);
    const Window root = DefaultRootWindow(painter);
    // Raised before each marker fill, so every fill of the marker uses a new colour.
    unsigned long colour = 0x102030;
    // Paints the marker last and gathers what the damage tells until the marker shows in it.
    const auto reported = [&] {
        fill(painter, root, marker, colour += 0x010101);
        std::vector<X11Rect> seen;
        // Each poll first drains every pending event into both handlers, then takes the damage
        // with the current cover of our windows left out.
        const bool markerSeen = test::waitFor([&] {
            while (XPending(connection->display()) > 0) {
                XEvent event;
                XNextEvent(connection->display(), &event);
                own.handleEvent(event);
                damage.handleEvent(event);
            }
            std::vector<X11Rect> covered;
            // The rectangles of all covering windows are flattened into one list, the part
            // takeDamage must leave out.
            for (const auto& window : own.coveringWindows(area)) covered.insert(covered.end(), window.rects.begin(), window.rects.end());
            const auto damaged = damage.takeDamage(area, covered);
            // A whole-screen report would hide whether our windows were left out, so it must never
            // come here.
            EXPECT_FALSE(damaged.everything);
            seen.insert(seen.end(), damaged.rects.begin(), damaged.rects.end());
            // The marker at (950, 650) is clear of both windows and is painted last, so damage
            // meeting it means the fills before it have been reported too.
            for (const auto& r : seen) {
                if (meets(r, marker)) return true;
            }
            // Flushes and waits on the capture connection so that new events are pending on the
            // next poll.
            XSync(connection->display(), False);
            return false;
        });
        EXPECT_TRUE(markerSeen);
        return seen;
    };
    // The first round takes up the damage from mapping both windows, so each case below starts
    // from nothing.
    reported();  // the windows' mapping

    struct Case {
        const char* what;
        std::vector<std::pair<Window, X11Rect>> drawn;
        std::optional<X11Rect> mustMeet;
    };
    // Draws are in window coordinates and mustMeet is in root coordinates. For example, the other
    // window sits at (500, 100), so its (10, 10) becomes (510, 110). The root draw at (100, 350)
    // lies just below ours, which ends at y 300.
    const Case cases[] = {
        {"our window repainted whole", {{ours, {0, 0, 300, 200}}}, std::nullopt},
        {"a part of our window repainted", {{ours, {20, 30, 40, 10}}}, std::nullopt},
        {"another client's window", {{others, {10, 10, 50, 50}}}, X11Rect{510, 110, 50, 50}},
        {"the root beside our window, and ours", {{root, {100, 350, 50, 50}}, {ours, {0, 0, 300, 200}}},
         X11Rect{100, 350, 50, 50}},
    };
    for (const auto& c : cases) {
        for (const auto& [window, r] : c.drawn) fill(painter, window, r, colour += 0x030303);
        const auto seen = reported();
        // A reported rectangle may touch our window, but none may lie wholly inside its 300x200
        // area at (100, 100).
        for (const auto& r : seen) {
            EXPECT_FALSE(inside(r, oursAt)) << c.what << ": (" << r.x << ", " << r.y << ") " << r.width << "x" << r.height;
        }
        if (c.mustMeet) {
            bool met = false;
            for (const auto& r : seen) met = met || meets(r, *c.mustMeet);
            EXPECT_TRUE(met) << c.what;
        }
    }
    XCloseDisplay(painter);
}

}  // namespace
}  // namespace ondrava
