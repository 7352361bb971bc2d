// The main thread's task queue and clock: post() from any thread; after(), every() and cancelling only on
// the main thread. Implementations: QtMainQueue (real) and ManualQueue (tests, manual clock).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ondrava {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Handle of delayed or repeating work. Cancelling (or destroying the handle) guarantees the work does not
// run again; a default-constructed handle holds nothing. Move-only; use on the main thread.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept {
        if (this != &other) {
            cancel();
            cancelled_ = std::move(other.cancelled_);
        }
        return *this;
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    void cancel() {
        if (cancelled_) *cancelled_ = true;
        cancelled_.reset();
    }
    bool active() const { return cancelled_ && !*cancelled_; }

private:
    std::shared_ptr<bool> cancelled_;
};

class MainQueue {
public:
    using Task = std::function<void()>;
    virtual ~MainQueue() = default;

    // Runs task on the main thread, after every task posted before it from the same thread.
    virtual void post(Task task) = 0;
    // Runs task once, delay from now, unless the returned handle is cancelled or destroyed first.
    [[nodiscard]] virtual Timer after(Duration delay, Task task) = 0;
    // Runs task every interval (first run one interval from now) until the handle is cancelled or destroyed.
    [[nodiscard]] virtual Timer every(Duration interval, Task task) = 0;
    // Monotonic time, for intervals and round trips.
    virtual TimePoint now() const = 0;
    // Calendar time, for timestamps the user or the server reads.
    virtual WallTime wallNow() const = 0;
};

}  // namespace ondrava
