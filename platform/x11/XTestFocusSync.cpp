#include "platform/x11/XTestFocusSync.h"

#include <algorithm>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ondrava {

XTestFocusSync::XTestFocusSync(_XDisplay* display, const std::atomic<bool>& lost, const XTestHold& hold)
    : display_(display),
      lost_(lost),
      hold_(hold),
      protocols_(XInternAtom(display, "WM_PROTOCOLS", False)),
      ping_(XInternAtom(display, "_NET_WM_PING", False)) {}

unsigned long XTestFocusSync::pingable(unsigned long window) {
    const Window root = DefaultRootWindow(display_);
    // Toolkits put the focus on the top-level window or on a child of it; a few steps up always reach it.
    for (int depth = 0; depth < 8 && window != 0 && window != root; ++depth) {
        Atom* atoms = nullptr;
        int count = 0;
        if (XGetWMProtocols(display_, window, &atoms, &count)) {
            const bool takesPings = std::find(atoms, atoms + count, static_cast<Atom>(ping_)) != atoms + count;
            XFree(atoms);
            if (takesPings) return window;
        }
        Window parentRoot = 0, parent = 0;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display_, window, &parentRoot, &parent, &children, &childCount)) return 0;
        if (children) XFree(children);
        window = parent;
    }
    return 0;
}

void XTestFocusSync::forget() {
    unavailable_ = false;
    spent_ = {};
}

bool XTestFocusSync::sync() {
    if (lost_ || hold_.dropped() || unavailable_ || spent_ >= burstBudget) return false;
    const auto started = Clock::now();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    const Window target = focus == None || focus == PointerRoot ? 0 : pingable(focus);
    const bool answered = target != 0 && ping(target);
    unavailable_ = !answered;
    spent_ += Clock::now() - started;
    return answered;
}

bool XTestFocusSync::ping(unsigned long target) {
    // The answer goes to the root window, to whoever listens for its children's changes.
    const Window root = DefaultRootWindow(display_);
    XSelectInput(display_, root, SubstructureNotifyMask);
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = target;
    ping.xclient.message_type = protocols_;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(ping_);
    ping.xclient.data.l[1] = ++stamp_;
    ping.xclient.data.l[2] = static_cast<long>(target);
    XSendEvent(display_, target, False, NoEventMask, &ping);
    XFlush(display_);

    const auto deadline = Clock::now() + answerTimeout;
    bool answered = false;
    while (!answered) {
        while (!answered && XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            answered = e.type == ClientMessage && e.xclient.message_type == protocols_ &&
                       static_cast<unsigned long>(e.xclient.data.l[0]) == ping_ && e.xclient.data.l[1] == stamp_ &&
                       static_cast<unsigned long>(e.xclient.data.l[2]) == target;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (answered || lost_ || hold_.dropped() || left <= 0) break;
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
    XSelectInput(display_, root, NoEventMask);
    // Whatever else came about the root's children while listening is of no interest.
    XSync(display_, True);
    return answered;
}

}  // namespace ondrava
