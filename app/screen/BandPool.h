// A small fixed pool of threads that works through bands of one image at a time: run() hands out the
// bands to its threads and to the calling thread, and returns when every band is done. run() may be
// called from any thread; calls from two threads at once take turns. The threads end with the pool (the
// shared pool lives as long as the process).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ondrava {

class BandPool {
public:
    // At most this many threads besides the caller's.
    static constexpr unsigned maxThreads = 3;

    // `threads` helpers besides the caller (0: every band runs on the caller's thread).
    explicit BandPool(unsigned threads);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // Helpers for this machine: one core is left to the rest of the system, and no more than four cores in
    // all work on one image.
    static unsigned threadsForThisMachine();
    // The process's pool, made on first use with threadsForThisMachine() helpers and never destroyed.
    static BandPool& shared();

    // The number of threads that work on a call: the helpers and the caller.
    std::size_t width() const { return workers_.size() + 1; }

    // Runs band(i) for every i in [0, count), each exactly once, and returns when all have returned.
    void run(std::size_t count, const std::function<void(std::size_t)>& band);

private:
    void work();
    // Takes the next band of the current call and runs it; false when none is left.
    bool runOne(std::unique_lock<std::mutex>& guard);

    std::mutex turn_;  // one call at a time
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* band_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace ondrava
