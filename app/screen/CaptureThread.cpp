#include "app/screen/CaptureThread.h"

#include <algorithm>

namespace ondrava {

CaptureThread::CaptureThread() : worker_([this] { run(); }) {}

CaptureThread::~CaptureThread() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void CaptureThread::post(Task task) {
    {
        std::lock_guard guard(lock_);
        posted_.push_back(std::move(task));
    }
    wake_.notify_one();
}

Timer CaptureThread::after(Duration delay, Task task) { return schedule(delay, Duration::zero(), std::move(task)); }

Timer CaptureThread::every(Duration interval, Task task) { return schedule(interval, interval, std::move(task)); }

Timer CaptureThread::schedule(Duration delay, Duration interval, Task task) {
    auto cancelled = std::make_shared<bool>(false);
    timers_.push_back({now() + std::max(delay, Duration::zero()), nextOrder_++, interval, std::move(task), cancelled});
    return Timer(cancelled);
}

void CaptureThread::run() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (!posted_.empty()) {
            Task task = std::move(posted_.front());
            posted_.pop_front();
            guard.unlock();
            task();
            task = nullptr;  // captured state dies on this thread, not on a later post
            guard.lock();
            continue;
        }
        std::erase_if(timers_, [](const Scheduled& s) { return *s.cancelled; });
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const Scheduled& a, const Scheduled& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == timers_.end()) {
            wake_.wait(guard);
            continue;
        }
        if (next->due > now()) {
            wake_.wait_until(guard, next->due);
            continue;
        }
        Scheduled due = std::move(*next);
        timers_.erase(next);
        if (due.interval > Duration::zero()) {
            // Repeats keep their phase but never pile up after a slow task.
            TimePoint following = due.due + due.interval;
            if (following <= now()) following = now() + due.interval;
            timers_.push_back({following, nextOrder_++, due.interval, due.task, due.cancelled});
        } else {
            *due.cancelled = true;
        }
        guard.unlock();
        due.task();
        guard.lock();
    }
    // Pending work is dropped here, on the worker, so nothing it holds is released on the owner's thread.
    std::deque<Task> dropped;
    dropped.swap(posted_);
    guard.unlock();
    dropped.clear();
    timers_.clear();
}

}  // namespace ondrava
