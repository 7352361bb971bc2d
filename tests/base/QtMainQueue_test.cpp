#include "app/base/QtMainQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>
#include <vector>

#include "support/WaitFor.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;
using test::waitForQt;

class QtMainQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "base_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }

    // Work scheduled later than anything the test is watching; once it has run, earlier timers would have.
    bool passes(Duration delay) {
        bool passed = false;
        Timer marker = queue_.after(delay, [&] { passed = true; });
        return waitForQt([&] { return passed; });
    }

    static inline QCoreApplication* app_ = nullptr;
    QtMainQueue queue_;
};

TEST_F(QtMainQueueTest, PostsFromAnotherThreadRunOnTheMainThreadInOrder) {
    constexpr int count = 200;
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> order;
    bool allOnMain = true;
    std::thread poster([&] {
        for (int i = 0; i < count; ++i) {
            queue_.post([&, i] {
                allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
                order.push_back(i);
            });
        }
    });
    poster.join();
    ASSERT_TRUE(waitForQt([&] { return order.size() == count; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < count; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(QtMainQueueTest, AfterRunsOnceNoEarlierThanItsDelay) {
    int runs = 0;
    const TimePoint scheduled = queue_.now();
    TimePoint ranAt{};
    Timer timer = queue_.after(30ms, [&] {
        ++runs;
        ranAt = queue_.now();
    });
    EXPECT_TRUE(timer.active());
    ASSERT_TRUE(waitForQt([&] { return runs == 1; }));
    EXPECT_GE(ranAt - scheduled, 30ms);
    EXPECT_FALSE(timer.active());
    ASSERT_TRUE(passes(60ms));
    EXPECT_EQ(runs, 1);
}

TEST_F(QtMainQueueTest, EveryRepeatsUntilCancelled) {
    int runs = 0;
    Timer timer = queue_.every(10ms, [&] { ++runs; });
    ASSERT_TRUE(waitForQt([&] { return runs >= 3; }));
    timer.cancel();
    const int atCancel = runs;
    ASSERT_TRUE(passes(50ms));
    EXPECT_EQ(runs, atCancel);
}

TEST_F(QtMainQueueTest, CancelledOrDroppedWorkNeverRuns) {
    int runs = 0;
    Timer cancelled = queue_.after(10ms, [&] { ++runs; });
    cancelled.cancel();
    { Timer dropped = queue_.after(10ms, [&] { ++runs; }); }
    Timer replaced = queue_.every(10ms, [&] { ++runs; });
    replaced = queue_.after(10ms, [&] { runs += 100; });
    ASSERT_TRUE(passes(60ms));
    EXPECT_EQ(runs, 100);
}

TEST_F(QtMainQueueTest, WallClockFollowsTheSystemClock) {
    const auto before = std::chrono::system_clock::now();
    const WallTime wall = queue_.wallNow();
    EXPECT_GE(wall, before);
    EXPECT_LE(wall, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace ondrava
