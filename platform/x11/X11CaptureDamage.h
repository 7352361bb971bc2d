// Change hints from XDamage: capture queue only, over the capture connection. The root window's damage
// tells what changed on screen; while our own windows cover part of the monitor, what changes beneath
// them never reaches the screen, so the other top-level windows are then watched one by one as well.
// Without XDamage every question is answered "changed".
#pragma once

#include <map>
#include <vector>

#include "platform/x11/X11CaptureConnection.h"
#include "platform/x11/X11OwnWindows.h"

union _XEvent;

namespace ondrava {

class X11CaptureDamage {
public:
    X11CaptureDamage(X11CaptureConnection& connection, const X11OwnWindows& ownWindows);
    ~X11CaptureDamage();
    X11CaptureDamage(const X11CaptureDamage&) = delete;
    X11CaptureDamage& operator=(const X11CaptureDamage&) = delete;

    // Also watches every other top-level window, from now until destruction.
    void watchWindowsBeneath();
    // Call after the own-window tracker has seen the event.
    void handleEvent(const _XEvent& event);
    // Whether anything in `area` was drawn since the last call; resets the hint.
    bool changedIn(const X11Rect& area);

private:
    void watch(unsigned long window);

    X11CaptureConnection& connection_;
    const X11OwnWindows& ownWindows_;
    unsigned long damage_ = 0;
    bool pending_ = true;
    bool watchingBeneath_ = false;
    std::map<unsigned long, unsigned long> windowDamage_;  // window -> its damage object
    std::vector<X11Rect> changedBeneath_;                  // root coordinates
    bool layoutBeneathChanged_ = false;
};

}  // namespace ondrava
