#include "app/screen/CaptureThread.h"

#include <algorithm>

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

Timer CaptureThread::after(Duration delay, Task task) { return schedule(delay, Duration::zero(), std::move(task)); }

Timer CaptureThread::every(Duration interval, Task task) { return schedule(interval, interval, std::move(task)); }

Timer CaptureThread::schedule(Duration delay, Duration interval, Task task) {
    auto cancelled = std::make_shared<bool>(false);
    state_->timers.push_back(
        {now() + std::max(delay, Duration::zero()), state_->nextOrder++, interval, std::move(task), cancelled});
    return Timer(cancelled);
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
        std::erase_if(s.timers, [](const Scheduled& t) { return *t.cancelled; });
        auto next = std::min_element(s.timers.begin(), s.timers.end(), [](const Scheduled& a, const Scheduled& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == s.timers.end()) {
            s.wake.wait(guard);
            continue;
        }
        if (next->due > Clock::now()) {
            s.wake.wait_until(guard, next->due);
            continue;
        }
        Scheduled due = std::move(*next);
        s.timers.erase(next);
        if (due.interval > Duration::zero()) {
            // Repeats keep their phase but never pile up after a slow task.
            TimePoint following = due.due + due.interval;
            if (following <= Clock::now()) following = Clock::now() + due.interval;
            s.timers.push_back({following, s.nextOrder++, due.interval, due.task, due.cancelled});
        } else {
            *due.cancelled = true;
        }
        guard.unlock();
        due.task();
        due.task = nullptr;
        guard.lock();
    }
    // Pending work is dropped here, on the worker, so nothing it holds is released on the owner's thread.
    std::deque<Task> dropped;
    dropped.swap(s.posted);
    auto timers = std::move(s.timers);
    guard.unlock();
    dropped.clear();
    timers.clear();
}

}  // namespace ondrava
