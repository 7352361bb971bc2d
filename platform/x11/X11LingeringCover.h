// What our windows covered a moment ago. Under a compositing manager the screen lags behind the windows (a
// repaint not done yet, a window fading out after it went, a move not shown yet), so what they covered stays
// taken out of the picture for a while. Capture queue only.
#pragma once

#include <chrono>
#include <utility>
#include <vector>

#include "app/base/MainQueue.h"
#include "platform/x11/X11OwnWindows.h"

namespace ondrava {

class X11LingeringCover {
public:
    static constexpr Duration keep = std::chrono::seconds(1);

    // Notes what our windows cover at `now`; returns what they covered within `keep` before it and no longer
    // cover in the same way (possibly overlapping what they cover now).
    std::vector<X11Rect> update(const std::vector<X11Rect>& covered, TimePoint now);
    // What stopped lingering at the last update: the picture shows the screen there again.
    const std::vector<X11Rect>& expired() const { return expired_; }

private:
    std::vector<X11Rect> current_;
    std::vector<std::pair<TimePoint, std::vector<X11Rect>>> ended_;  // when each earlier cover ended
    std::vector<X11Rect> expired_;
};

}  // namespace ondrava
