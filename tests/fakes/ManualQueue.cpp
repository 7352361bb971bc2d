/*
 * A main queue on a manual clock: posted tasks wait in a locked deque until runPending(), and
 * timers live in a TimerList that advance() fires in due order as it moves now_.
 */
#include "fakes/ManualQueue.h"

#include <algorithm>

namespace ondrava {

void ManualQueue::post(Task task) {
    std::lock_guard guard(postedLock_);
    posted_.push_back(std::move(task));
}

Timer ManualQueue::after(Duration delay, Task task) {
    // Negative delays are clamped to zero, so such a timer is due at the current time.
    return timers_.add(now_ + std::max(delay, Duration::zero()), Duration::zero(), std::move(task));
}

Timer ManualQueue::every(Duration interval, Task task) {
    return timers_.add(now_ + std::max(interval, Duration::zero()), interval, std::move(task));
}

void ManualQueue::runPending() {
    for (;;) {
        Task task;
        {
            std::lock_guard guard(postedLock_);
            if (posted_.empty()) return;
            // The task is taken under the lock and run after it is released, so a task may post
            // again without deadlock.
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        task();
    }
}

void ManualQueue::advance(Duration by) {
    const TimePoint target = now_ + by;
    for (;;) {
        runPending();
        const auto next = timers_.nextDue();
        if (!next || *next > target) break;
        now_ = *next;
        // With now at 0 and timers due at 5 and 8, advance(10) sets now to 5 and runs it, then 8,
        // then settles at 10.
        if (auto task = timers_.takeDue(now_)) (*task)();
    }
    now_ = target;
    runPending();
}

std::size_t ManualQueue::activeTimers() const { return timers_.active(); }

std::size_t ManualQueue::waitingPosts() const {
    std::lock_guard guard(postedLock_);
    return posted_.size();
}

}  // namespace ondrava
