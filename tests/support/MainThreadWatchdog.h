// Measures how long the main thread was kept from its queue: a short repeating timer on the main queue
// notes how late each tick fires. Create, read and destroy on the main thread.
#pragma once

#include <chrono>

#include <sys/types.h>

#include "app/base/MainQueue.h"

namespace ondrava::test {

class MainThreadWatchdog {
public:
    explicit MainThreadWatchdog(MainQueue& queue, std::chrono::milliseconds period = std::chrono::milliseconds(5));

    // The longest time between two ticks beyond the period: how long the main thread was busy elsewhere.
    std::chrono::milliseconds longestStall() const;
    // Forgets the stalls seen so far (e.g. after setting up).
    void reset();

private:
    MainQueue& queue_;
    Duration period_;
    TimePoint last_;
    Duration longest_{};
    Timer timer_;
};

// The resident set size of a process (0: this one), in KiB (0 where /proc is not readable).
long residentKiB(pid_t pid = 0);
// Open file descriptors and threads of a process (0: this one).
int openDescriptors(pid_t pid = 0);
int threadCount(pid_t pid = 0);

}  // namespace ondrava::test
