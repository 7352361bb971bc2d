#include "app/screen/CaptureThread.h"

#include <algorithm>
#include <utility>

namespace ondrava {

CaptureThread::CaptureThread() : worker_([state = state_] { run(state); }) {}

CaptureThread::~CaptureThread() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    if (isCurrent()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

void CaptureThread::post(Task task) {
    // Notified under the lock: the task may be the one that lets go of this queue, and it cannot run before
    // this call is done with the queue.
    std::lock_guard guard(state_->lock);
    state_->posted.push_back(std::move(task));
    state_->wake.notify_one();
}

Timer CaptureThread::after(Duration delay, Task task) {
    return state_->timers.add(now() + std::max(delay, Duration::zero()), Duration::zero(), std::move(task));
}

Timer CaptureThread::every(Duration interval, Task task) {
    return state_->timers.add(now() + std::max(interval, Duration::zero()), interval, std::move(task));
}

void CaptureThread::run(const std::shared_ptr<State>& state) {
    auto& s = *state;
    std::unique_lock guard(s.lock);
    while (!s.stopping) {
        if (!s.posted.empty()) {
            Task task = std::move(s.posted.front());
            s.posted.pop_front();
            guard.unlock();
            task();
            task = nullptr;  // captured state dies here, on this thread
            guard.lock();
            continue;
        }
        const auto next = s.timers.nextDue();
        if (!next) {
            s.wake.wait(guard);
            continue;
        }
        if (*next > Clock::now()) {
            s.wake.wait_until(guard, *next);
            continue;
        }
        auto task = s.timers.takeDue(Clock::now());
        if (!task) continue;
        guard.unlock();
        (*task)();
        task.reset();
        guard.lock();
    }
    // Pending work is dropped here, on the worker and outside the lock, so nothing it holds is released on the
    // owner's thread.
    const std::deque<Task> dropped = std::exchange(s.posted, {});
    const TimerList timers = std::exchange(s.timers, {});
    guard.unlock();
}

}  // namespace ondrava
