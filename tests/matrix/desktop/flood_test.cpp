// The ondrava binary against a server that writes messages of the largest size as fast as it can for 15 s,
// each one a command the agent answers. The agent's resident set stays bounded (its network thread stops
// reading while the main thread is behind, and TCP holds the server back), and every command is answered,
// in order, on the one connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core.hpp>

#include "agent_core/json/Json.h"
#include "app/AppUnderTest.h"
#include "matrix/HostileServer.h"
#include "support/MainThreadWatchdog.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;
namespace beast = boost::beast;

constexpr std::size_t fourMiB = 4 * 1024 * 1024;

struct Flood {
    static constexpr auto duration = 15s;
    static constexpr int mostMessages = 400;  // 1.6 GB: the bound should the agent read without a brake

    // Writes the commands, then reads the agent's answers until it has one for each or the agent closes.
    void play(WsStream& ws) {
        const auto until = std::chrono::steady_clock::now() + duration;
        ws.text(true);
        for (int i = 0; i < mostMessages && std::chrono::steady_clock::now() < until; ++i) {
            std::string message = R"({"type":"command","commandId":)" + std::to_string(i) + R"(,"command":"flood","pad":")";
            message.resize(fourMiB - 2, 'x');
            message += R"("})";
            boost::system::error_code ec;
            ws.write(boost::asio::buffer(message), ec);
            if (ec) break;
            ++sent;
        }
        floodOver = true;
        for (;;) {
            beast::flat_buffer buffer;
            boost::system::error_code ec;
            ws.read(buffer, ec);
            if (ec) break;
            const auto answer = Json::object(beast::buffers_to_string(buffer.data()));
            if (!answer || answer->string("type") != "result") continue;
            std::lock_guard guard(lock);
            answered.push_back(static_cast<int>(answer->integer("commandId").value_or(-1)));
            if (static_cast<int>(answered.size()) == sent.load()) break;
        }
        done = true;
        HostileServer::drain(ws.next_layer());
    }

    std::atomic<int> sent{0};
    std::atomic<bool> floodOver{false};
    std::atomic<bool> done{false};
    std::mutex lock;
    std::vector<int> answered;
};

TEST(FloodBinary, FourMiBCommandsForFifteenSecondsKeepTheResidentSetBoundedAndAreAllAnsweredInOrder) {
    Flood flood;
    HostileServer hostile({[&flood](WsStream& ws, Socket&) { flood.play(ws); }});
    AppUnderTest app;
    ASSERT_TRUE(app.ready());
    const auto session = app.server().post("/control/sessions");
    ASSERT_EQ(session.status, 200);
    app.useApiBase(hostile.apiBase());
    app.launch({QString::fromStdString(session.body->string("inviteLink").value_or(""))});
    ASSERT_TRUE(waitFor([&] { return !hostile.tokens().empty(); }, 30s)) << "the agent never opened its WebSocket";

    const pid_t pid = app.pid();
    const long before = residentKiB(pid);
    long most = before;
    ASSERT_TRUE(waitFor(
        [&] {
            most = std::max(most, residentKiB(pid));
            return flood.done.load();
        },
        120s));
    ASSERT_EQ(app.app().state(), QProcess::Running) << "the agent ended";
    std::printf("[matrix] binary, 4 MiB commands for 15 s: %d sent, %zu answered, resident set %ld -> %ld MiB at "
                "most (%+ld MiB)\n",
                flood.sent.load(), flood.answered.size(), before / 1024, most / 1024, (most - before) / 1024);
    std::vector<int> expected(static_cast<std::size_t>(flood.sent.load()));
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i);
    {
        std::lock_guard guard(flood.lock);
        EXPECT_EQ(flood.answered, expected);
    }
    EXPECT_EQ(hostile.tokens().size(), 1U) << "the agent reconnected";
    // The backlog (8 MiB at most), the message being read and the one being handled, and the allocator's
    // arenas keeping freed 4 MiB blocks; without the brake the flood's 1.6 GB arrive at once.
#ifdef __SANITIZE_ADDRESS__
    // Instrumented, freed memory waits in the sanitizer's quarantine (256 MiB by default) before reuse.
    constexpr long boundMiB = 96 + 256;
#else
    constexpr long boundMiB = 96;
#endif
    EXPECT_LT((most - before) / 1024, boundMiB);
}

}  // namespace
}  // namespace ondrava::test
