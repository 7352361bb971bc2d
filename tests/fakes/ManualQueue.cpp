#include "fakes/ManualQueue.h"

#include <algorithm>

namespace ondrava {

void ManualQueue::post(Task task) {
    std::lock_guard guard(postedLock_);
    posted_.push_back(std::move(task));
}

Timer ManualQueue::after(Duration delay, Task task) { return schedule(delay, Duration::zero(), std::move(task)); }

Timer ManualQueue::every(Duration interval, Task task) { return schedule(interval, interval, std::move(task)); }

Timer ManualQueue::schedule(Duration delay, Duration interval, Task task) {
    auto cancelled = std::make_shared<bool>(false);
    timers_.push_back({now_ + std::max(delay, Duration::zero()), nextOrder_++, interval, std::move(task), cancelled});
    return Timer(cancelled);
}

void ManualQueue::runPending() {
    for (;;) {
        Task task;
        {
            std::lock_guard guard(postedLock_);
            if (posted_.empty()) return;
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
        std::erase_if(timers_, [](const Scheduled& s) { return *s.cancelled; });
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const Scheduled& a, const Scheduled& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == timers_.end() || next->due > target) break;
        now_ = next->due;
        Scheduled due = std::move(*next);
        timers_.erase(next);
        if (due.interval > Duration::zero()) {
            timers_.push_back({due.due + due.interval, nextOrder_++, due.interval, due.task, due.cancelled});
        } else {
            *due.cancelled = true;  // the handle reports it as no longer active
        }
        due.task();
    }
    now_ = target;
    runPending();
}

std::size_t ManualQueue::activeTimers() const {
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(), [](const Scheduled& s) { return !*s.cancelled; }));
}

}  // namespace ondrava
