// Holds the poster's thread back until a given time inside the agent, where input that waits can still be
// dropped: nothing is ever left waiting on the X server, so nothing the staff side sent reaches the screen
// after control ends. Waits and lateness on the poster's thread; drop() from any thread. Shared by the poster
// and its writer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ondrava {

class XTestHold {
public:
    using Clock = std::chrono::steady_clock;

    // Waits until `until`; false, at once or the moment it happens, when the input being written is dropped.
    bool until(Clock::time_point until);
    // Whether the input being written has been dropped: nothing more of it may reach the server.
    bool dropped() const;
    // Any thread: the input being written, and any wait of it, is dropped.
    void drop();
    // Before the release that follows a drop: what comes next is written again.
    void resume();

    // When the input now being written was queued, and so how far the writing lags behind the staff side.
    void queuedAt(Clock::time_point at) { queuedAt_ = at; }
    Clock::duration lateness() const { return Clock::now() - queuedAt_; }

private:
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool dropped_ = false;
    Clock::time_point queuedAt_ = Clock::now();  // poster thread only
};

}  // namespace ondrava
