#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/screen/BandPool.h"

namespace ondrava {
namespace {

// Every band runs exactly once and run() returns only when all are done, whether the pool has helpers or
// not, for one band or many, and while another thread runs its own bands on the same pool.
TEST(BandPool, RunsEveryBandOnceBeforeReturning) {
    for (const unsigned helpers : {0u, 1u, 3u}) {
        BandPool pool(helpers);
        EXPECT_EQ(pool.width(), helpers + 1);
        for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{37}}) {
            std::vector<std::atomic<int>> runs(count);
            pool.run(count, [&](std::size_t i) { ++runs[i]; });
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << helpers << " helpers, band " << i << " of " << count;
        }
        std::vector<std::atomic<int>> first(200), second(200);
        std::thread other([&] {
            for (int round = 0; round < 20; ++round) pool.run(second.size(), [&](std::size_t i) { ++second[i]; });
        });
        for (int round = 0; round < 20; ++round) pool.run(first.size(), [&](std::size_t i) { ++first[i]; });
        other.join();
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(first[i], 20) << helpers << " helpers";
            EXPECT_EQ(second[i], 20) << helpers << " helpers";
        }
    }
    EXPECT_LE(BandPool::threadsForThisMachine(), BandPool::maxThreads);
    EXPECT_LT(BandPool::threadsForThisMachine(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace ondrava
