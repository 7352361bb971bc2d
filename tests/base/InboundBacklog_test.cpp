#include "app/base/InboundBacklog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace ondrava {
namespace {

TEST(InboundBacklog, StopsAboveTheMarkAndResumesOnceWhenTheMainThreadHasCaughtUp) {
    int resumes = 0;
    InboundBacklog backlog(4000, 1000, [&] { ++resumes; });
    std::vector<InboundBacklog::Share> handed;
    for (int i = 0; i < 4; ++i) {
        handed.push_back(backlog.handOver(1000));
        EXPECT_TRUE(backlog.keepReading()) << "at " << backlog.waiting() << " bytes";
    }
    handed.push_back(backlog.handOver(1));
    EXPECT_FALSE(backlog.keepReading());
    EXPECT_EQ(backlog.waiting(), 4001U);

    // Letting go down to just over the resume mark resumes nothing; reaching it resumes once.
    for (int i = 0; i < 3; ++i) handed[static_cast<std::size_t>(i)].reset();
    EXPECT_EQ(resumes, 0);
    handed[4].reset();
    EXPECT_EQ(backlog.waiting(), 1000U);
    EXPECT_EQ(resumes, 1);
    handed[3].reset();
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(backlog.waiting(), 0U);
    EXPECT_TRUE(backlog.keepReading());
}

TEST(InboundBacklog, AShareOutlivingTheBacklogIsLetGoSafely) {
    int resumes = 0;
    InboundBacklog::Share late;
    {
        InboundBacklog backlog(10, 0, [&] { ++resumes; });
        late = backlog.handOver(100);
        EXPECT_FALSE(backlog.keepReading());
    }
    late.reset();
    EXPECT_EQ(resumes, 1);
}

// A reader and a main thread racing as the transport and the main queue do: the reader stops whenever told
// and waits for its resume, the main thread lets go of shares in order. A lost resume would leave the reader
// waiting for ever (caught by the deadline); a doubled one would be counted.
TEST(InboundBacklog, NoResumeIsLostOrDoubledWhenReaderAndMainThreadRace) {
    constexpr int messages = 200'000;
    constexpr std::size_t pauseAbove = 64;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<InboundBacklog::Share> queue;
    int resumes = 0;
    int stops = 0;
    bool readerDone = false;
    std::size_t mostWaiting = 0;
    InboundBacklog backlog(pauseAbove, pauseAbove / 4, [&] {
        std::lock_guard guard(lock);
        ++resumes;
        changed.notify_all();
    });

    std::thread reader([&] {
        for (int i = 0; i < messages; ++i) {
            auto share = backlog.handOver(1 + static_cast<std::size_t>(i % 16));
            {
                std::lock_guard guard(lock);
                mostWaiting = std::max(mostWaiting, backlog.waiting());
                queue.push_back(std::move(share));
                changed.notify_all();
            }
            if (backlog.keepReading()) continue;
            std::unique_lock guard(lock);
            ++stops;
            if (!changed.wait_for(guard, std::chrono::seconds(30), [&] { return resumes == stops; })) break;
        }
        std::lock_guard guard(lock);
        readerDone = true;
        changed.notify_all();
    });

    int handled = 0;
    for (;;) {
        InboundBacklog::Share next;
        {
            std::unique_lock guard(lock);
            if (!changed.wait_for(guard, std::chrono::seconds(30), [&] { return !queue.empty() || readerDone; })) break;
            if (queue.empty()) break;
            next = std::move(queue.front());
            queue.pop_front();
        }
        next.reset();  // outside the lock, as the main thread lets go after handling
        ++handled;
    }
    reader.join();
    EXPECT_EQ(handled, messages);
    EXPECT_EQ(resumes, stops);
    EXPECT_GT(stops, 0);
    EXPECT_LE(mostWaiting, pauseAbove + 16);
    EXPECT_EQ(backlog.waiting(), 0U);
}

}  // namespace
}  // namespace ondrava
