// The pending timers of a queue, in due order: not thread-safe, the owning queue guards and drives it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/base/MainQueue.h"

namespace ondrava {

class TimerList {
public:
    using Task = MainQueue::Task;

    // Schedules task at due, then every interval after it when interval is positive.
    [[nodiscard]] Timer add(TimePoint due, Duration interval, Task task);
    // When the earliest live timer is due; absent when none is left.
    std::optional<TimePoint> nextDue();
    // Takes the earliest live timer due at or before now. A repeating one stays, keeping its phase unless it
    // has fallen behind now, so that a slow task never makes runs pile up; a one-shot one reports inactive.
    std::optional<Task> takeDue(TimePoint now);
    // Timers neither cancelled nor done.
    std::size_t active() const;

private:
    struct Scheduled {
        TimePoint due;
        std::uint64_t order;
        Duration interval;  // zero for one-shot work
        Task task;
        std::shared_ptr<bool> cancelled;
    };
    std::vector<Scheduled>::iterator earliest();

    std::vector<Scheduled> timers_;
    std::uint64_t nextOrder_ = 0;
};

}  // namespace ondrava
