/*
 * Keeps a queue's timers in an unsorted vector and finds the earliest live one by scanning, by due
 * time first and then by insertion order, so timers due together run in the order they were added.
 * Each entry shares a cancelled flag with the Timer that add returns, and cancelled entries are
 * swept out before each scan.
 */
#include "app/base/TimerList.h"

#include <algorithm>

namespace ondrava {

Timer TimerList::add(TimePoint due, Duration interval, Task task) {
    auto cancelled = std::make_shared<bool>(false);
    timers_.push_back({due, nextOrder_++, interval, std::move(task), cancelled});
    return Timer(cancelled);
}

std::vector<TimerList::Scheduled>::iterator TimerList::earliest() {
    std::erase_if(timers_, [](const Scheduled& t) { return *t.cancelled; });
    return std::min_element(timers_.begin(), timers_.end(), [](const Scheduled& a, const Scheduled& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
}

std::optional<TimePoint> TimerList::nextDue() {
    const auto next = earliest();
    if (next == timers_.end()) return std::nullopt;
    return next->due;
}

std::optional<TimerList::Task> TimerList::takeDue(TimePoint now) {
    const auto next = earliest();
    if (next == timers_.end() || next->due > now) return std::nullopt;
    Scheduled due = std::move(*next);
    timers_.erase(next);
    if (due.interval > Duration::zero()) {
        TimePoint following = due.due + due.interval;
        // A repeat that fell behind skips its missed runs: due 100, interval 10 and now 135 give
        // 145 rather than 110.
        if (following <= now) following = now + due.interval;
        timers_.push_back({following, nextOrder_++, due.interval, due.task, due.cancelled});
    } else {
        *due.cancelled = true;
    }
    return std::move(due.task);
}

std::size_t TimerList::active() const {
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(), [](const Scheduled& t) { return !*t.cancelled; }));
}

}  // namespace ondrava
