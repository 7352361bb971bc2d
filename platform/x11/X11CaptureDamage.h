// Change hints for the root window from XDamage: capture queue only, over the capture connection.
// Without XDamage every question is answered "changed".
#pragma once

#include "platform/x11/X11CaptureConnection.h"
#include "platform/x11/X11OwnWindows.h"

union _XEvent;

namespace ondrava {

class X11CaptureDamage {
public:
    explicit X11CaptureDamage(X11CaptureConnection& connection);
    ~X11CaptureDamage();
    X11CaptureDamage(const X11CaptureDamage&) = delete;
    X11CaptureDamage& operator=(const X11CaptureDamage&) = delete;

    void handleEvent(const _XEvent& event);
    // Whether anything in `area` was drawn since the last call; resets the hint.
    bool changedIn(const X11Rect& area);

private:
    X11CaptureConnection& connection_;
    unsigned long damage_ = 0;
    bool pending_ = true;
};

}  // namespace ondrava
