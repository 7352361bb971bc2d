// A small X client of the real-X input tests: one input-only window over the whole root that records every
// pointer and key event it receives, and holds the keyboard focus. Test thread only.
#pragma once

#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/WaitFor.h"

namespace ondrava::test {

class InputRecorder {
public:
    explicit InputRecorder(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        XWindowAttributes rootAttributes{};
        XGetWindowAttributes(display_, root, &rootAttributes);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                                KeyReleaseMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, root, 0, 0, static_cast<unsigned>(rootAttributes.width),
                                static_cast<unsigned>(rootAttributes.height), 0, 0, InputOnly, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
        waitFor([&] { return count(MapNotify) > 0; });
        // No window manager runs: the keyboard goes where it is sent.
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
        events_.clear();
    }
    ~InputRecorder() {
        if (display_) XCloseDisplay(display_);
    }
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    ::Display* display() const { return display_; }

    // Reads what has arrived so far.
    void pump() {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            events_.push_back(e);
        }
    }
    int count(int type) {
        pump();
        int n = 0;
        for (const XEvent& e : events_) n += e.type == type ? 1 : 0;
        return n;
    }
    bool waitForCount(int type, int n) {
        return waitFor([&] { return count(type) >= n; });
    }
    std::vector<XEvent> ofType(int type) {
        pump();
        std::vector<XEvent> out;
        for (const XEvent& e : events_) {
            if (e.type == type) out.push_back(e);
        }
        return out;
    }
    const std::vector<XEvent>& events() {
        pump();
        return events_;
    }
    void clear() {
        pump();
        events_.clear();
    }

    // Mouse buttons down on the server, as a mask of Button1Mask...Button5Mask.
    unsigned int buttonsDown() {
        Window r = 0, c = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &r, &c, &rx, &ry, &wx, &wy, &mask);
        return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    }
    std::vector<int> keysDown() {
        char keys[32];
        XQueryKeymap(display_, keys);
        std::vector<int> down;
        for (int k = 0; k < 256; ++k) {
            if (static_cast<unsigned char>(keys[k / 8]) & (1u << (k % 8))) down.push_back(k);
        }
        return down;
    }

private:
    ::Display* display_;
    Window window_ = 0;
    std::vector<XEvent> events_;
};

}  // namespace ondrava::test
