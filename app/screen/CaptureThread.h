// The capture queue: one worker thread that runs posted tasks and its own timers in order, one at a time.
// post() from any thread; after(), every() and cancelling their handles only from tasks on this queue.
// The destructor stops the thread and drops what never ran; when the last owner lets go from a task on the
// queue itself, the thread finishes that task and ends on its own.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/base/MainQueue.h"
#include "app/base/TimerList.h"

namespace ondrava {

class CaptureThread final : public MainQueue {
public:
    CaptureThread();
    ~CaptureThread() override;
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    void post(Task task) override;
    Timer after(Duration delay, Task task) override;
    Timer every(Duration interval, Task task) override;
    TimePoint now() const override { return Clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }

    // True on the worker thread itself.
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

private:
    // Shared with the thread, so that it can outlive this object when the thread ends on its own.
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<Task> posted;
        TimerList timers;  // touched only on the worker, like the cancelled flags
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread worker_;
};

}  // namespace ondrava
