// The development server killed (SIGKILL) and started again twenty times at random moments, behind a
// forwarder that keeps its address. Every time the session comes back: it reopens with its token while the
// token may still be good, joins afresh once the new server refuses it, waits 1, 2, 3, 5, 5… seconds between
// attempts, and leaves no descriptor or thread behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "agent_core/config/DeviceInfo.h"
#include "agent_core/json/Json.h"
#include "e2e/DevServerProcess.h"
#include "matrix/LoopbackProxy.h"
#include "matrix/SessionUnderTest.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;
using Status = SupportSession::Status;

constexpr int restarts = 20;
const std::string code = "482913";

// A fresh server that knows the session code again (a real server keeps its sessions; this one forgets
// them with everything else, tokens included).
std::unique_ptr<DevServerProcess> startServer() {
    auto server = std::make_unique<DevServerProcess>();
    if (!server->running()) return nullptr;
    if (server->post("/control/sessions", R"({"code":")" + code + R"("})").status != 200) return nullptr;
    return server;
}

std::string tokenOf(const std::string& firstLine) {
    const auto at = firstLine.find("token=");
    return at == std::string::npos ? "" : firstLine.substr(at + 6, firstLine.find(' ', at) - at - 6);
}

TEST(ServerRestarts, TheSessionComesBackEveryTimeOnTheScheduleWithNothingLeftBehind) {
    ensureQtApplication();
    const char* seedText = std::getenv("ONDRAVA_MATRIX_SEED");
    const unsigned seed = seedText != nullptr ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                                              : std::random_device{}();
    std::printf("[matrix] server restarts: seed %u (ONDRAVA_MATRIX_SEED reproduces a run)\n", seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, 1500);

    auto server = startServer();
    ASSERT_TRUE(server);
    LoopbackProxy proxy(server->port());
    SessionUnderTest agent(proxy.apiBase(), *Credential::code(code));
    agent.start();
    ASSERT_TRUE(agent.connectedTimes(1));
    const auto pause = [&](int ms) { agent.until([] { return false; }, std::chrono::milliseconds(ms)); };
    pause(200);  // the first ping and its answer
    const int descriptorsBefore = openDescriptors();
    const int threadsBefore = threadCount();
    const long residentBefore = residentKiB();
    const auto started = Clock::now();

    std::vector<std::size_t> requestsBeforeRestart;
    for (int i = 1; i <= restarts; ++i) {
        pause(moment(random));  // connected for a random while: before, between or after pings
        server->kill();
        requestsBeforeRestart.push_back(proxy.firstLines().size());
        pause(moment(random));  // down for a random while: the agent's retries may or may not find it down
        server = startServer();
        ASSERT_TRUE(server) << "restart " << i;
        proxy.pointAt(server->port());
        ASSERT_TRUE(agent.connectedTimes(i + 1, 30s)) << "restart " << i;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    pause(200);
    EXPECT_FALSE(agent.session->ended());

    // The schedule: after each connection, the waits announced are 1, 2, 3, 5, 5… seconds, and each one is
    // really waited before the next attempt reports anything.
    int sinceConnected = 0;
    int retries = 0;
    for (std::size_t i = 0; i < agent.statuses.size(); ++i) {
        const auto& reported = agent.statuses[i];
        if (reported.status == Status::connected) sinceConnected = 0;
        if (reported.status != Status::retrying) continue;
        const auto delay = reconnectDelay(sinceConnected++);
        ++retries;
        EXPECT_EQ(reported.text, "Đang thử kết nối lại sau " + std::to_string(static_cast<int>(delay)) + " giây…");
        if (i + 1 < agent.statuses.size()) {
            const auto waited = agent.statuses[i + 1].at - reported.at;
            EXPECT_GE(waited, std::chrono::duration<double>(delay) - 20ms) << "status " << i;
        }
    }

    // The token: after each kill the first request to reach the new server reopens with the old token,
    // which it refuses (the new server never issued it); then the session joins and opens with a new one.
    const auto lines = proxy.firstLines();
    requestsBeforeRestart.push_back(lines.size());
    for (int i = 0; i < restarts; ++i) {
        SCOPED_TRACE("restart " + std::to_string(i + 1));
        const auto first = requestsBeforeRestart[static_cast<std::size_t>(i)];
        const auto last = requestsBeforeRestart[static_cast<std::size_t>(i) + 1];
        ASSERT_GE(last - first, 3U);
        const std::string previousToken = tokenOf(lines[first - 1]);
        ASSERT_FALSE(previousToken.empty());
        EXPECT_EQ(tokenOf(lines[first]), previousToken) << lines[first];
        EXPECT_EQ(lines[first + 1].rfind("POST /api/support/agent/join ", 0), 0U) << lines[first + 1];
        const std::string newToken = tokenOf(lines[last - 1]);
        EXPECT_FALSE(newToken.empty());
        EXPECT_NE(newToken, previousToken);
    }
    EXPECT_NE(agent.log.allLines().find("Phiên cần vào lại (HTTP 401)."), std::string::npos);

    // Descriptors and threads: the agent's count comes back to where it was.
    ASSERT_TRUE(agent.until([&] { return openDescriptors() <= descriptorsBefore && threadCount() <= threadsBefore; },
                            10s))
        << "descriptors " << descriptorsBefore << " -> " << openDescriptors() << ", threads " << threadsBefore
        << " -> " << threadCount();
    std::printf("[matrix] server restarts: %d restarts in %lld ms, %d waits announced, descriptors %d -> %d, "
                "threads %d -> %d, resident set %+ld KiB, longest main-thread stall %lld ms\n",
                restarts, static_cast<long long>(took.count()), retries, descriptorsBefore, openDescriptors(),
                threadsBefore, threadCount(), residentKiB() - residentBefore,
                static_cast<long long>(agent.watchdog.longestStall().count()));
}

}  // namespace
}  // namespace ondrava::test
