// The root window's own background (what xsetroot and simple window managers paint straight on the root),
// read through a window of ours whose background is its parent's. Only while it is read is the window
// mapped, and then it is redirected off screen by hand, so nobody sees it and a compositing manager that
// starts later can still redirect every window; it never takes input. Capture queue only; owns that window.
#pragma once

#include "platform/x11/X11CaptureConnection.h"
#include "platform/x11/X11OwnWindows.h"

namespace ondrava {

class X11RootBackground {
public:
    // Makes the window (unmapped) and tells `ownWindows` to leave it out.
    X11RootBackground(X11CaptureConnection& connection, X11OwnWindows& ownWindows);
    ~X11RootBackground();
    X11RootBackground(const X11RootBackground&) = delete;
    X11RootBackground& operator=(const X11RootBackground&) = delete;

    // Composites the background inside `box` (root coordinates) into `target` at its origin; false when it
    // cannot be had (no SHAPE, or a compositing manager redirects every window by hand).
    bool paint(unsigned long target, const X11Rect& box);

private:
    X11CaptureConnection& connection_;
    unsigned long window_ = 0;
};

}  // namespace ondrava
