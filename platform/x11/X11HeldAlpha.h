// Where our windows drew during the last one to two seconds, held by the X server as two all-or-nothing
// alpha pictures of the shared area. Under a compositing manager the screen lags behind the windows'
// content (a drawing cleared in the window may still be on screen), so what they drew lately stays taken
// out. Capture queue only; owns the pictures.
#pragma once

#include <chrono>

#include "app/base/MainQueue.h"
#include "platform/x11/X11CaptureConnection.h"
#include "platform/x11/X11OwnWindows.h"

namespace ondrava {

class X11HeldAlpha {
public:
    static constexpr Duration period = std::chrono::seconds(1);

    explicit X11HeldAlpha(X11CaptureConnection& connection) : connection_(connection) {}
    ~X11HeldAlpha();
    X11HeldAlpha(const X11HeldAlpha&) = delete;
    X11HeldAlpha& operator=(const X11HeldAlpha&) = delete;

    // `mask`: an all-or-nothing alpha picture of `box` (inside `area`) saying where our windows draw now.
    // It is held, and what was held inside the box is added to it.
    void holdAndAdd(unsigned long mask, const X11Rect& box, const X11Rect& area, TimePoint now);

private:
    void release();

    X11CaptureConnection& connection_;
    X11Rect area_{};
    unsigned long pixmaps_[2] = {0, 0};  // [0] since `since_`, [1] the period before
    unsigned long pictures_[2] = {0, 0};
    TimePoint since_{};
};

}  // namespace ondrava
