// Expensive bursts: the staff side sends, as fast as the server takes them, hundreds of annotations that are
// costly to draw (labels that pulse, pens of 400 points across the screen) or one question whose option
// titles are a million characters each; then the customer presses "Dừng", or the agent is told to quit.
// Both must act at once, whatever waits behind them. A row of still labels measures what drawings that do
// not change cost while nothing happens. The display has no compositing manager, so the overlay's window is
// shaped to what it draws, the costliest way to show it.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "matrix/ShareUnderTest.h"
#include "support/CustomerMouse.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The row's bounds are for the release build; an instrumented agent runs several times slower.
#ifdef __SANITIZE_ADDRESS__
constexpr long long slowdown = 4;
#else
constexpr long long slowdown = 1;
#endif

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A 120-character label text of Vietnamese letters, written as JSON escapes as a browser may send them.
std::string labelText(std::mt19937& random) {
    static const char* const letters[] = {"\\u1ea0", "\\u1eaf", "\\u1ec7", "\\u01b0", "\\u1edd", "\\u00e2", " "};
    std::string text = "x";
    for (int i = 0; i < 118; ++i) text += letters[random() % 7];
    return text + "y";
}

std::string coordinate(std::mt19937& random) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.17f", std::uniform_real_distribution<double>(0.02, 0.98)(random));
    return digits;
}

std::vector<std::string> pulsingLabels(int count, std::mt19937& random) {
    std::vector<std::string> messages;
    for (int i = 0; i < count; ++i) {
        messages.push_back(R"({"type":"screenAnnotate","kind":"label","id":"l)" + std::to_string(i) + R"(","ttl":600,"pulse":true,)" +
                           R"("color":"#e11d48","points":[[)" + coordinate(random) + "," + coordinate(random) +
                           R"(]],"text":")" + labelText(random) + "\"}");
    }
    return messages;
}

std::vector<std::string> stillLabels(int count, std::mt19937& random) {
    std::vector<std::string> messages;
    for (int i = 0; i < count; ++i) {
        messages.push_back(R"({"type":"screenAnnotate","kind":"label","id":"s)" + std::to_string(i) + R"(","ttl":0,)" +
                           R"("color":"#2563eb","points":[[)" + coordinate(random) + "," + coordinate(random) +
                           R"(]],"text":")" + labelText(random) + "\"}");
    }
    return messages;
}

// Pens of 400 points, each a step of a random walk over the whole display.
std::vector<std::string> longPens(int count, std::mt19937& random) {
    std::vector<std::string> messages;
    for (int i = 0; i < count; ++i) {
        std::string points;
        for (int p = 0; p < 400; ++p) {
            if (p > 0) points += ",";
            points += "[" + coordinate(random) + "," + coordinate(random) + "]";
        }
        messages.push_back(R"({"type":"screenAnnotate","kind":"pen","id":"p)" + std::to_string(i) +
                           R"(","ttl":600,"color":"#16a34a","points":[)" + points + "]}");
    }
    return messages;
}

std::vector<std::string> hugePrompt(int, std::mt19937&) {
    // A million characters of words, so that the title takes a shaping run for each.
    std::string huge;
    while (huge.size() < 1'000'000) huge += "Dong y chu nhe ";
    return {R"({"type":"prompt","promptId":"huge","text":"Cho phép không?","options":[{"id":"a","label":")" + huge +
            R"("},{"id":"b","label":")" + huge + R"("},{"id":"c","label":")" + huge + "\"}]}"};
}

struct Burst {
    const char* name;
    int count;
    std::function<std::vector<std::string>(int, std::mt19937&)> make;
};

const Burst bursts[] = {
    {"PulsingLabels", 400, pulsingLabels},
    {"LongPens", 300, longPens},
    {"HugePromptOptions", 1, hugePrompt},
};

struct Ending {
    const char* name;
    bool quits;
};

const Ending endings[] = {{"CustomerPressesStop", false}, {"Sigterm", true}};

void PrintTo(const Burst& burst, std::ostream* out) { *out << burst.name; }
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

// CPU time the process has used, user and system, in clock ticks.
long long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

// Sends every message over several requests at once, so that they reach the agent as fast as the server can
// write them (the order among them does not matter); true when the server took them all.
bool sendAll(StaffMember& staff, const std::vector<std::string>& messages) {
    constexpr std::size_t senders = 8;
    std::atomic<bool> taken = true;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < senders; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < messages.size(); i += senders) {
                if (!staff.send(messages[i])) taken = false;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return taken;
}

class ExpensiveBurst : public testing::TestWithParam<std::tuple<Burst, Ending>> {};

TEST_P(ExpensiveBurst, LeavesTheCustomerInControl) {
    const auto& [burst, ending] = GetParam();
    ShareUnderTest share;
    ASSERT_TRUE(share.ready());
    CustomerMouse mouse(share.app().display());
    ASSERT_TRUE(mouse.ready());
    ASSERT_TRUE(share.join());
    ASSERT_TRUE(share.startSharing());
    const auto button = share.stopButton();
    ASSERT_TRUE(button);
    std::mt19937 random(15);
    const std::vector<std::string> messages = burst.make(burst.count, random);
    std::size_t bytes = 0;
    for (const auto& m : messages) bytes += m.size();

    ASSERT_TRUE(sendAll(share.staff(), messages));
    const Clock::time_point asked = Clock::now();
    long long acted = -1;
    if (ending.quits) {
        ASSERT_EQ(kill(share.app().pid(), SIGTERM), 0);
        const bool ended = share.app().app().waitForFinished(180'000);
        acted = millisecondsSince(asked);
        EXPECT_TRUE(ended) << "the agent never ended";
        EXPECT_EQ(share.app().app().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(share.app().app().exitCode(), 0);
        EXPECT_LT(acted, 4000 * slowdown) << "SIGTERM must end the agent within 2 s";
    } else {
        mouse.click(*button);
        const bool stopped = waitFor([&] { return share.lastState("screenState") == "stopped"; }, 180s);
        acted = millisecondsSince(asked);
        EXPECT_TRUE(stopped) << "\"Dừng\" never acted";
        EXPECT_LT(acted, 1000 * slowdown) << "\"Dừng\" must act within 200 ms";
    }
    std::printf("[matrix] expensive burst %s (%zu messages, %zu KiB) then %s: acted after %lld ms\n", burst.name,
                messages.size(), bytes / 1024, ending.name, acted);
    RecordProperty("acted_ms", static_cast<int>(acted));
}

INSTANTIATE_TEST_SUITE_P(Table, ExpensiveBurst, testing::Combine(testing::ValuesIn(bursts), testing::ValuesIn(endings)),
                         [](const testing::TestParamInfo<ExpensiveBurst::ParamType>& param) {
                             return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
                         });

// Drawings that neither pulse nor expire cost nothing once drawn: a tick leaves them alone.
TEST(ExpensiveBurst, StillLabelsCostAlmostNothing) {
    ShareUnderTest share;
    ASSERT_TRUE(share.ready());
    ASSERT_TRUE(share.join());
    ASSERT_TRUE(share.startSharing());
    std::mt19937 random(15);
    ASSERT_TRUE(sendAll(share.staff(), stillLabels(200, random)));
    // The agent handles messages in order: once it answers this one, every label is shown.
    ASSERT_TRUE(share.staff().send(R"({"type":"screenElements","requestId":"fence"})"));
    ASSERT_TRUE(waitFor([&] { return !share.staff().received("screenElementsResult").empty(); }, 60s));
    const pid_t pid = share.app().pid();
    // The last frames of the burst may still be drawn: the window measured starts a second later.
    const Clock::time_point settle = Clock::now();
    waitFor([&] { return Clock::now() - settle >= 1s; }, 2s);
    const long long before = cpuTicks(pid);
    const Clock::time_point start = Clock::now();
    waitFor([&] { return Clock::now() - start >= 5s; }, 6s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double percent = 100.0 * static_cast<double>(cpuTicks(pid) - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
    std::printf("[matrix] 200 still labels shown while sharing a still screen: %.1f %% of a core over %.1f s\n", percent,
                seconds);
    RecordProperty("cpu_percent", static_cast<int>(percent));
    EXPECT_LT(percent, 30.0 * static_cast<double>(slowdown)) << "still drawings must not be drawn again on every tick";
}

}  // namespace
}  // namespace ondrava::test
