// A MainQueue on a manual clock for logic tests: post() from any thread; everything else, and the work
// itself, on the test's thread inside runPending() and advance().
#pragma once

#include <deque>
#include <mutex>

#include "app/base/MainQueue.h"
#include "app/base/TimerList.h"

namespace ondrava {

class ManualQueue : public MainQueue {
public:
    void post(Task task) override;
    Timer after(Duration delay, Task task) override;
    Timer every(Duration interval, Task task) override;
    TimePoint now() const override { return now_; }
    WallTime wallNow() const override { return wallStart_ + (now_ - start_); }

    // Runs posted tasks, including those they post, until none is left.
    void runPending();
    // Moves the clock forward, running each due timer at its own due time, in order, and posted tasks
    // between them.
    void advance(Duration by);
    // Timers that are still scheduled and not cancelled.
    std::size_t activeTimers() const;
    // Posted tasks not yet run.
    std::size_t waitingPosts() const;

private:
    mutable std::mutex postedLock_;
    std::deque<Task> posted_;
    TimerList timers_;
    TimePoint start_ = TimePoint{} + std::chrono::hours(1);
    TimePoint now_ = start_;
    WallTime wallStart_ = WallTime{} + std::chrono::seconds(1'700'000'000);
};

}  // namespace ondrava
