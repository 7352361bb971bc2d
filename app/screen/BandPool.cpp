/*
 * Helper threads sleep on wake_ until run() publishes a band function and a count under lock_. The
 * helpers and the caller then claim indexes through runOne() until none is left, and the caller
 * waits on done_ for bands still running. turn_ keeps a second caller from replacing band_
 * mid-call.
 */
#include "app/screen/BandPool.h"

#include <algorithm>

namespace ondrava {

BandPool::BandPool(unsigned threads) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

BandPool::~BandPool() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

unsigned BandPool::threadsForThisMachine() {
    const unsigned cores = std::thread::hardware_concurrency();
    // Example: 8 cores give min(6, 3) = 3 helpers and 3 cores give 1. With 2 cores or fewer there
    // are no helpers, so every band runs on the caller.
    return cores <= 2 ? 0 : std::min(cores - 2, maxThreads);
}

BandPool& BandPool::shared() {
    // Never destroyed: a capture thread that ends on its own may still be using it while the process exits.
    static BandPool* const pool = new BandPool(threadsForThisMachine());
    return *pool;
}

void BandPool::run(std::size_t count, const std::function<void(std::size_t)>& band) {
    if (count == 0) return;
    // With no helpers, or a single band, there is nothing to share, so the bands run inline
    // without taking either lock.
    if (workers_.empty() || count == 1) {
        for (std::size_t i = 0; i < count; ++i) band(i);
        return;
    }
    std::lock_guard turn(turn_);
    std::unique_lock guard(lock_);
    band_ = &band;
    count_ = count;
    next_ = 0;
    wake_.notify_all();
    // The caller works on bands itself until none is left unclaimed, then waits for helpers still
    // running theirs.
    while (runOne(guard)) {
    }
    done_.wait(guard, [this] { return running_ == 0 && next_ >= count_; });
    band_ = nullptr;
}

bool BandPool::runOne(std::unique_lock<std::mutex>& guard) {
    if (!band_ || next_ >= count_) return false;
    const std::size_t index = next_++;
    const auto* band = band_;
    ++running_;
    // The lock is dropped while a band runs so other threads can claim indexes. running_ counts
    // bands in flight, so run() never returns while one is still executing.
    guard.unlock();
    (*band)(index);
    guard.lock();
    --running_;
    if (running_ == 0 && next_ >= count_) done_.notify_all();
    return true;
}

void BandPool::work() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
        // A helper sleeps only when no band is left; notify_all in run() or in the destructor
        // wakes it.
        if (!runOne(guard)) wake_.wait(guard);
    }
}

}  // namespace ondrava
