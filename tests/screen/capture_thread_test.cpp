/*
 * Tests a task queue backed by its own worker thread. Posted tasks run in posting order on one
 * thread that is not the caller's. Timers from after() and every() fire on that thread until they
 * are cancelled from inside the queue. The last shared owner may drop the queue from one of its
 * own tasks. Destroying the queue releases what its never-run tasks captured.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/screen/CaptureThread.h"
#include "support/WaitFor.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;

TEST(CaptureThread, RunsPostedTasksInOrderOnItsOwnThread) {
    CaptureThread queue;
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 100; ++i) {
        queue.post([&, i] {
            std::lock_guard guard(lock);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    // The predicate locks because the worker appends to order concurrently.
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard guard(lock);
        return order.size() == 100;
    }));
    std::lock_guard guard(lock);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    for (const auto& id : threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, threads.front());
    }
}

TEST(CaptureThread, TimersRepeatUntilCancelledFromTheQueue) {
    CaptureThread queue;
    std::atomic<int> ticks{0};
    std::atomic<int> once{0};
    std::atomic<bool> cancelled{false};
    Timer repeating, single;
    queue.post([&] {
        EXPECT_TRUE(queue.isCurrent());
        // Timers are created inside a task, on the queue's own thread, which isCurrent() confirms.
        // The repeating timer cancels itself on its third tick.
        single = queue.after(5ms, [&] { ++once; });
        repeating = queue.every(2ms, [&] {
            if (++ticks == 3) {
                repeating.cancel();
                cancelled = true;
            }
        });
    });
    ASSERT_TRUE(test::waitFor([&] { return cancelled.load() && once.load() == 1; }));
    // Work posted after the cancel runs after any tick that was already due; no tick follows it.
    std::atomic<bool> drained{false};
    queue.post([&] { drained = true; });
    ASSERT_TRUE(test::waitFor([&] { return drained.load(); }));
    std::atomic<bool> later{false};
    Timer marker;
    // A 20 ms one-shot gives any stray tick of the 2 ms timer ten periods to show up before ticks
    // is checked.
    queue.post([&] { marker = queue.after(20ms, [&] { later = true; }); });
    ASSERT_TRUE(test::waitFor([&] { return later.load(); }));
    EXPECT_EQ(ticks.load(), 3);
    EXPECT_EQ(once.load(), 1);
    // The handles still pending are cancelled on the queue before the test's locals go away.
    queue.post([&] {
        single.cancel();
        marker.cancel();
    });
    std::atomic<bool> done{false};
    queue.post([&] { done = true; });
    ASSERT_TRUE(test::waitFor([&] { return done.load(); }));
}

TEST(CaptureThread, LastOwnerMayLetGoFromATaskOnTheQueue) {
    auto queue = std::make_shared<CaptureThread>();
    std::atomic<bool> ran{false};
    auto* raw = queue.get();
    // The task holds the only owner, so resetting it destroys the queue from within one of its own
    // tasks.
    raw->post([owner = std::move(queue), &ran]() mutable {
        ran = true;
        owner.reset();
    });
    EXPECT_TRUE(test::waitFor([&] { return ran.load(); }));
}

TEST(CaptureThread, DestructionDropsWorkThatNeverRan) {
    auto alive = std::make_shared<int>(1);
    std::weak_ptr<int> watch = alive;
    std::atomic<int> ran{0};
    {
        CaptureThread queue;
        std::atomic<bool> release{false};
        // The first task spins until release is set, so the second waits behind it. release is set
        // just before the destructor runs, so how many tasks ran is left open; only ran <= 2 and
        // the release of what was captured are checked.
        queue.post([&] {
            while (!release) std::this_thread::yield();
            ++ran;
        });
        queue.post([&, keep = std::move(alive)] { ++ran; });
        release = true;
    }
    EXPECT_LE(ran.load(), 2);
    EXPECT_TRUE(watch.expired()) << "what the dropped work held is released";
}

}  // namespace
}  // namespace ondrava
