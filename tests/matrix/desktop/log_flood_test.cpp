// A flood of log lines: the staff side sends thousands of commands with names of 2 KiB, each of which the
// agent logs; the window's log view keeps only the latest lines, so the agent's memory stays flat.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "matrix/ShareUnderTest.h"
#include "support/MainThreadWatchdog.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// Sends commands numbered from `first` over eight requests at once, then waits until the agent has handled
// them all; true when it did.
bool flood(ShareUnderTest& share, int first, int commands) {
    const std::string name(2048, 'c');
    std::atomic<bool> taken = true;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t) {
        senders.emplace_back([&, t] {
            for (int i = t; i < commands; i += 8) {
                const std::string message = R"({"type":"command","commandId":)" + std::to_string(first + i) +
                                            R"(,"command":")" + name + "\"}";
                if (!share.staff().send(message)) taken = false;
            }
        });
    }
    for (auto& s : senders) s.join();
    std::printf("[matrix] log flood: %d commands sent in %lld ms\n", commands,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
    // Messages are handled in order: once this one is answered, every command before it has been logged.
    const std::size_t answered = share.staff().received("screenElementsResult").size();
    if (!taken || !share.staff().send(R"({"type":"screenElements","requestId":"fence"})")) return false;
    return waitFor([&] { return share.staff().received("screenElementsResult").size() > answered; }, 120s);
}

// The first floods fill the log and whatever the allocator keeps of the messages in flight; a third as
// large adds nothing that stays.
TEST(LogFlood, TheWindowsLogViewKeepsItsMemory) {
    ShareUnderTest share;
    ASSERT_TRUE(share.ready());
    ASSERT_TRUE(share.join());
    const pid_t pid = share.app().pid();
    constexpr int commands = 8000;
    const long start = residentKiB(pid);
    ASSERT_TRUE(flood(share, 1, commands));
    const long first = residentKiB(pid);
    ASSERT_TRUE(flood(share, commands + 1, commands));
    const long second = residentKiB(pid);
    ASSERT_TRUE(flood(share, 2 * commands + 1, commands));
    const long third = residentKiB(pid);
    std::printf("[matrix] log flood (3 x %d commands with 2 KiB names): resident set %ld -> %ld -> %ld -> %ld KiB\n",
                commands, start, first, second, third);
    RecordProperty("third_flood_growth_kib", static_cast<int>(third - second));
    // An instrumented agent keeps freed memory in quarantine: its resident set says nothing about lines kept.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(third - second, 24 * 1024) << "the log view keeps every line";
#endif
}

}  // namespace
}  // namespace ondrava::test
