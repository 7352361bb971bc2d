#include "support/CustomersHands.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

// The outer root's mapped child, the nested server's window; 0 when it is not there.
Window nestedWindow(::Display* x) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable) {
                found = children[i];
            }
        }
        if (children) XFree(children);
    }
    return found;
}

}  // namespace

CustomersHands::CustomersHands(const XvfbServer& nested) {
    if (!nested.outer() || !nested.outer()->running()) return;
    ::Display* x = XOpenDisplay(nested.outer()->display().c_str());
    if (!x) return;
    Window window = 0;
    waitFor([&] { return (window = nestedWindow(x)) != 0; });
    Window child = 0;
    int ox = 0, oy = 0;
    if (!window || !XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &ox, &oy, &child)) {
        XCloseDisplay(x);
        return;
    }
    origin_ = QPoint(ox, oy);
    outer_ = x;
}

CustomersHands::~CustomersHands() {
    if (outer_) XCloseDisplay(outer_);
}

void CustomersHands::moveTo(QPoint point) {
    if (!outer_) return;
    // By way of a point beside it: the outer pointer may be there already while XTest on the nested server
    // has moved the nested one, and only a move tells the nested server where the customer's mouse is.
    const QPoint at = origin_ + point;
    XTestFakeMotionEvent(outer_, DefaultScreen(outer_), at.x() + 1, at.y() + 1, CurrentTime);
    XTestFakeMotionEvent(outer_, DefaultScreen(outer_), at.x(), at.y(), CurrentTime);
    sync();
}

void CustomersHands::press(unsigned button) {
    if (!outer_) return;
    XTestFakeButtonEvent(outer_, button, True, CurrentTime);
    sync();
}

void CustomersHands::release(unsigned button) {
    if (!outer_) return;
    XTestFakeButtonEvent(outer_, button, False, CurrentTime);
    sync();
}

void CustomersHands::click(QPoint point, unsigned button) {
    moveTo(point);
    press(button);
    release(button);
}

void CustomersHands::key(unsigned long keysym) {
    if (!outer_) return;
    const auto code = XKeysymToKeycode(outer_, keysym);
    XTestFakeKeyEvent(outer_, code, True, CurrentTime);
    XTestFakeKeyEvent(outer_, code, False, CurrentTime);
    sync();
}

void CustomersHands::sync() { XSync(outer_, False); }

}  // namespace ondrava::test
