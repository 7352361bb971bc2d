// The development server's staff channel read on its own thread: every screen frame an agent sent, with
// the moment it reached this process. Construct, read and destroy on one thread; the reading thread only
// fills the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ondrava::bench {

class StaffChannel {
public:
    using Clock = std::chrono::steady_clock;
    struct Frame {
        Clock::time_point at;  // when the whole message had been read
        std::int64_t agentId = 0;
        std::string bytes;  // the frame exactly as the agent sent it
    };

    StaffChannel(unsigned short port, const std::string& key);
    ~StaffChannel();
    StaffChannel(const StaffChannel&) = delete;
    StaffChannel& operator=(const StaffChannel&) = delete;

    bool connected() const { return connected_; }
    // The oldest frame not yet taken, waiting up to `timeout` for one.
    std::optional<Frame> next(std::chrono::milliseconds timeout);
    // Forgets the frames not yet taken.
    void clear();

private:
    struct Socket;
    void read();

    std::unique_ptr<Socket> socket_;
    bool connected_ = false;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Frame> frames_;
    std::thread thread_;
};

}  // namespace ondrava::bench
