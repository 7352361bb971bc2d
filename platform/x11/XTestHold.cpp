#include "platform/x11/XTestHold.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace ondrava {

XTestHold::Clock::time_point XTestHold::serverNow() const { return std::max(Clock::now(), heldUntil_); }

XTestHold::Clock::duration XTestHold::backlog() const {
    const auto now = Clock::now();
    return std::max(heldUntil_, now) - now;
}

void XTestHold::holdUntil(Clock::time_point until) {
    const auto at = serverNow();
    if (until <= at) return;
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(until - at);
    // A pointer move by nothing, handled only after the delay.
    XTestFakeRelativeMotionEvent(display_, 0, 0, static_cast<unsigned long>(delay.count()));
    heldUntil_ = at + delay;
}

}  // namespace ondrava
