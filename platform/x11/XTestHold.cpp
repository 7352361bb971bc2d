#include "platform/x11/XTestHold.h"

namespace ondrava {

bool XTestHold::until(Clock::time_point until) {
    std::unique_lock guard(lock_);
    return !wake_.wait_until(guard, until, [this] { return dropped_; });
}

bool XTestHold::dropped() const {
    std::lock_guard guard(lock_);
    return dropped_;
}

void XTestHold::drop() {
    {
        std::lock_guard guard(lock_);
        dropped_ = true;
    }
    wake_.notify_all();
}

void XTestHold::resume() {
    std::lock_guard guard(lock_);
    dropped_ = false;
}

}  // namespace ondrava
