// A soak: the ondrava binary shares a desktop that changes five times a second while the staff member's
// control input arrives at 20 events a second (pointer moves, clicks, wheel, keys, typed text), for two
// minutes (ONDRAVA_SOAK_SECONDS sets another length; 600 for the full run). The agent's resident set,
// threads and descriptors stay flat, its log has no error line, and its connection is never lost. The
// binary's main thread cannot be watched from here; what stands in for it is the time from the staff
// member's request to the X server's handling of each pointer move, which a stalled main thread would hold
// up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "matrix/ShareUnderTest.h"
#include "support/MainThreadWatchdog.h"
#include "support/WaitFor.h"

// Last: Xlib defines macros (None, Status) that the headers above use as names.
#include <X11/X.h>

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Sample {
    long residentKiB;
    int threads;
    int descriptors;
    std::string threadNames;  // for a failure message
    // Qt's global pool: it grows on demand up to one thread a core and lets threads go after 30 s idle.
    int pooled() const {
        int count = 0;
        for (auto at = threadNames.find("(pooled)"); at != std::string::npos; at = threadNames.find("(pooled)", at + 1)) {
            ++count;
        }
        return count;
    }
};

std::string threadNames(pid_t pid) {
    std::string names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

Sample sample(pid_t pid) { return {residentKiB(pid), threadCount(pid), openDescriptors(pid), threadNames(pid)}; }

// The monotonic clock in ms, as Xvfb stamps events.
std::uint32_t monotonicMs() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

TEST(Soak, ResidentSetThreadsAndDescriptorsStayFlatAndNothingGoesWrong) {
    const char* text = std::getenv("ONDRAVA_SOAK_SECONDS");
    const int seconds = text && std::atoi(text) > 0 ? std::atoi(text) : 120;
    ShareUnderTest share;
    ASSERT_TRUE(share.ready());
    share.paintBlocks(1);
    ASSERT_TRUE(share.join());
    ASSERT_TRUE(share.staff().send(R"({"type":"screenStart","viewer":"Lan","monitor":0,"fps":5})"));
    ASSERT_TRUE(waitFor([&] { return share.lastState("screenState") == "sharing"; }, 20s));
    ASSERT_TRUE(share.grantControl());
    share.recorder().clear();
    StaffMember& staff = share.staff();
    const pid_t pid = share.app().pid();
    const Spot spot = share.clearSpot();

    // Pointer moves go to points of a grid in turn, so that each move's event on the server is its own.
    std::map<std::pair<int, int>, std::uint32_t> movedAt;
    std::vector<double> latencies;
    const auto collect = [&] {
        for (const auto& e : share.recorder().take()) {
            if (e.type != MotionNotify) continue;
            const auto sent = movedAt.find({e.x, e.y});
            if (sent == movedAt.end()) continue;
            latencies.push_back(static_cast<double>(static_cast<std::int32_t>(e.time - sent->second)));
            movedAt.erase(sent);
        }
    };

    std::vector<Sample> samples;
    const auto started = Clock::now();
    auto nextTick = started;
    auto nextSample = started;
    unsigned seed = 2;
    int events = 0;
    for (int tick = 0; Clock::now() - started < std::chrono::seconds(seconds); ++tick) {
        if (tick % 4 == 0) share.paintBlocks(seed++);
        switch (tick % 20) {
        case 5: staff.send(StaffMember::input("click", spot.x, spot.y)); break;
        case 10:
            staff.send(StaffMember::key(tick % 40 == 10 ? "ArrowDown" : "c", tick % 80 == 10, false, false));
            break;
        case 15: staff.send(StaffMember::input("wheel", spot.x, spot.y, R"("delta":-1)")); break;
        case 19:
            if (tick % 60 == 19) {
                staff.send(R"({"type":"controlInput","action":"text","text":"xin chào 👋"})");
                break;
            }
            [[fallthrough]];
        default: {
            const QPoint p(40 + (tick * 37) % 1200, 40 + (tick * 23) % 720);
            movedAt[{p.x(), p.y()}] = monotonicMs();
            const Spot to = ShareUnderTest::normalised(p);
            staff.send(StaffMember::input("move", to.x, to.y));
        }
        }
        ++events;
        if (Clock::now() >= nextSample) {
            samples.push_back(sample(pid));
            nextSample += 5s;
        }
        collect();
        nextTick += 50ms;
        waitFor([&] { return Clock::now() >= nextTick; }, 1s);
    }
    const auto took = std::chrono::duration<double>(Clock::now() - started).count();
    waitFor([&] {
        collect();
        return movedAt.empty();
    });
    samples.push_back(sample(pid));

    ASSERT_EQ(share.app().app().state(), QProcess::Running) << "the agent ended";
    EXPECT_TRUE(share.connected());
    const auto agent = share.app().connectedAgent();
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->integer("connections"), 1) << "the connection was lost on the way";
    EXPECT_EQ(share.lastState("screenState"), "sharing");
    const auto frames = share.staff().frames();
    EXPECT_TRUE(share.nothingHeldWithin(5s));

    // Flat: the most in the last third of the run against the most in the first third, the first 20 s left
    // out (the frame pipeline, the encoder and the XTest poster's keyboard map grow to their working size).
    // Threads and descriptors must not be more: Qt's pool starts threads, each with a descriptor of its
    // own, for work at start-up and lets them go after 30 s idle, so counts may fall, and climb only by
    // threads of that pool, which is bounded by the number of cores. The
    // resident set may grow by less than 8 MiB, the room the allocator may keep of freed frame-sized buffers
    // (a 1280×800 image is 4 MiB); a leak of one small block per event (thousands of events here) or of one
    // frame a second would pass it.
    ASSERT_GE(samples.size(), 8U);
    const std::size_t warm = 4;
    const auto third = (samples.size() - warm) / 3;
    const auto most = [&](std::size_t from, std::size_t to, auto member) {
        auto out = samples[from].*member;
        for (std::size_t i = from; i < to; ++i) out = std::max(out, samples[i].*member);
        return out;
    };
    const long firstThird = most(warm, warm + third, &Sample::residentKiB);
    const long lastThird = most(samples.size() - third, samples.size(), &Sample::residentKiB);
    const int firstThreads = most(warm, warm + third, &Sample::threads);
    const int lastThreads = most(samples.size() - third, samples.size(), &Sample::threads);
    const int firstDescriptors = most(warm, warm + third, &Sample::descriptors);
    const int lastDescriptors = most(samples.size() - third, samples.size(), &Sample::descriptors);
    // Only the pool may add threads, each with a descriptor of its own, and never past its own bound.
    int poolGrowth = 0;
    for (std::size_t i = samples.size() - third; i < samples.size(); ++i) {
        EXPECT_LE(samples[i].pooled(), static_cast<int>(std::max(1U, std::thread::hardware_concurrency())));
        poolGrowth = std::max(poolGrowth, samples[i].pooled() - samples[warm].pooled());
    }
    poolGrowth = std::max(poolGrowth, 0);
    EXPECT_LE(lastThreads, firstThreads + poolGrowth) << "threads then: " << samples[warm].threadNames
                                                      << "; at the end: " << samples.back().threadNames;
    EXPECT_LE(lastDescriptors, firstDescriptors + poolGrowth);
    EXPECT_LT(lastThird - firstThird, 8 * 1024) << "resident set " << firstThird << " -> " << lastThird << " KiB";

    // No error line in the agent's log.
    const auto log = share.app().copiedLog();
    ASSERT_TRUE(log) << "the log could not be copied";
    std::size_t errorLines = 0;
    for (auto at = log->find("[lỗi]"); at != std::string::npos; at = log->find("[lỗi]", at + 1)) ++errorLines;
    EXPECT_EQ(errorLines, 0U) << *log;

    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        if (latencies.empty()) return 0.0;
        return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
    };
    std::printf("[matrix] soak (%.0f s, %d control events, %.1f a second, %lld frames): resident set %ld -> %ld KiB "
                "(max of first vs last third), threads %d -> %d, descriptors %d -> %d (likewise); "
                "request-to-X-server time of %zu pointer moves: median %.0f ms, 99th %.0f ms, max %.0f ms; %zu error "
                "lines\n",
                took, events, events / took, static_cast<long long>(frames), firstThird, lastThird, firstThreads,
                lastThreads, firstDescriptors, lastDescriptors, latencies.size(), at(0.5), at(0.99), at(1.0),
                errorLines);
}

}  // namespace
}  // namespace ondrava::test
