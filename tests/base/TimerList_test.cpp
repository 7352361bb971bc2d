#include "app/base/TimerList.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrava {
namespace {

using namespace std::chrono_literals;

const TimePoint start = TimePoint{} + 1h;

// Runs every timer due by now, in order.
void runDue(TimerList& timers, TimePoint now) {
    while (auto task = timers.takeDue(now)) (*task)();
}

TEST(TimerList, DueTimersComeOutByTimeThenByOrderAddedAndCancelledOnesNever) {
    TimerList timers;
    std::string ran;
    Timer late = timers.add(start + 2s, 0s, [&] { ran += "late "; });
    Timer first = timers.add(start + 1s, 0s, [&] { ran += "first "; });
    Timer second = timers.add(start + 1s, 0s, [&] { ran += "second "; });
    Timer dropped = timers.add(start, 0s, [&] { ran += "dropped "; });
    dropped.cancel();

    EXPECT_EQ(timers.nextDue(), start + 1s);
    EXPECT_FALSE(timers.takeDue(start + 999ms));
    runDue(timers, start + 2s);
    EXPECT_EQ(ran, "first second late ");
    EXPECT_FALSE(first.active());
    EXPECT_EQ(timers.active(), 0u);
    EXPECT_FALSE(timers.nextDue());
}

TEST(TimerList, RepeatsKeepTheirPhaseButDoNotPileUpAfterFallingBehind) {
    TimerList timers;
    int runs = 0;
    Timer repeating = timers.add(start + 1s, 1s, [&] { ++runs; });

    runDue(timers, start + 1s);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(timers.nextDue(), start + 2s);

    // Taken 3.5 s late: one run, then the next a whole interval after the late run.
    runDue(timers, start + 5500ms);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(timers.nextDue(), start + 6500ms);
    EXPECT_TRUE(repeating.active());

    repeating.cancel();
    EXPECT_FALSE(timers.nextDue());
}

}  // namespace
}  // namespace ondrava
