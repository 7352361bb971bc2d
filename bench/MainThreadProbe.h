// How long the main thread of a Qt application on the X server keeps it waiting: the window manager's
// _NET_WM_PING sent to one of its windows, which Qt answers from its main thread's event loop, one ping at
// a time, the next `period` after each answer. Pings and answers go over the probe's own X connection on
// its own thread. Construct, read and destroy on one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondrava::bench {

class MainThreadProbe {
public:
    struct Figures {
        std::size_t answers = 0;
        double longestMs = 0;  // the longest wait for an answer, a ping still unanswered included
        double p99Ms = 0;
        double medianMs = 0;
    };

    MainThreadProbe(const std::string& display, unsigned long window,
                    std::chrono::milliseconds period = std::chrono::milliseconds(5));
    ~MainThreadProbe();
    MainThreadProbe(const MainThreadProbe&) = delete;
    MainThreadProbe& operator=(const MainThreadProbe&) = delete;

    // Whether the window advertises _NET_WM_PING and the probe's connection opened.
    bool running() const { return running_; }
    // The answers since the last call, which starts a new stretch.
    Figures take();

private:
    void run(const std::string& display, unsigned long window);

    std::chrono::milliseconds period_;
    bool running_ = false;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<double> delaysMs_;
    std::chrono::steady_clock::time_point pending_{};  // when the unanswered ping went out; epoch when none
    std::thread thread_;
};

}  // namespace ondrava::bench
