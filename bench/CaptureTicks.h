// When the X server handled a screen capture's damage reads, in order with this process's own drawing:
// the RECORD extension reports every client's DamageSubtract and the painter's own fills and copies, on
// the watch's own X connections and thread. A capture reads the damage at the start of the tick that
// grabs the change, so the first read after a drawing marks the tick that saw it. Construct, read and
// destroy on one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

typedef struct _XDisplay Display;

namespace ondrava::bench {

class CaptureTicks {
public:
    using Clock = std::chrono::steady_clock;

    // `painter` is the connection whose drawing counts.
    CaptureTicks(const std::string& display, ::Display* painter);
    ~CaptureTicks();
    CaptureTicks(const CaptureTicks&) = delete;
    CaptureTicks& operator=(const CaptureTicks&) = delete;

    // Whether the server has RECORD and DAMAGE and the watch runs.
    bool running() const { return running_; }
    // The painter's drawing requests seen so far.
    std::uint64_t drawings();
    // When the first damage read after drawing number `drawing` was seen, waiting up to `timeout`.
    std::optional<Clock::time_point> tickAfter(std::uint64_t drawing, std::chrono::milliseconds timeout);

private:
    void seen(int category, const unsigned char* request, unsigned long idBase);

    ::Display* control_ = nullptr;
    ::Display* data_ = nullptr;
    unsigned long context_ = 0;
    std::optional<unsigned long> painterBase_;  // learnt from a no-op the painter sends
    int damageMajor_ = 0;
    bool running_ = false;
    std::mutex lock_;
    bool started_ = false;
    std::condition_variable changed_;
    std::uint64_t drawings_ = 0;
    bool waitingForTick_ = false;
    std::map<std::uint64_t, Clock::time_point> ticks_;
    std::thread thread_;
};

}  // namespace ondrava::bench
