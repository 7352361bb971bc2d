// The join and the support-code requests against a server whose HTTP answers are hostile: a body that claims
// a gigabyte, endless chunks, an endless chunk header, headers trickled or endless, a flood of interim
// answers, redirects. Each ends as "no answer" within the client's limits (shortened here) with bounded
// memory, and the session treats it as a busy server: it joins again after 1 s. Redirects are not followed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "app/ui/RemoteCodeClient.h"
#include "matrix/HostileServer.h"
#include "matrix/SessionUnderTest.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;
using Status = SupportSession::Status;
using ::testing::ElementsAre;
using ::testing::Pair;


// Shortens the client's HTTP limits so each row gives up within seconds: 1500 ms as the total and
// 1 s as the idle limit, taken together by SessionUnderTest.
SessionUnderTest::Limits shortLimits() {
    SessionUnderTest::Limits limits;
    limits.http.total = 1500ms;
    limits.http.idle = 1s;
    return limits;
}

// Writes `head` once, then `repeat` until the client goes away (or, with a pause, slowly).
HostileServer::HttpScript endless(std::string head, std::string repeat,
                                  std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    // The lambda takes ownership of head and repeat, so the script stays valid after endless
    // returns, however long the server keeps it.
    return [head = std::move(head), repeat = std::move(repeat), pause](Socket& socket) {
        if (!HostileServer::writeRaw(socket, head)) return;
        std::string block;
        while (block.size() < 64 * 1024 && pause.count() == 0) block += repeat;
        // With a pause the batching loop adds nothing, so block is a single repeat sent once per
        // pause; without a pause, repeat is batched to at least 64 KiB per write, so "x" becomes a
        // 65,536-byte block and the flood is limited by the socket rather than by calls.
        if (block.empty()) block = repeat;
        // The loop has no end of its own: it stops only when writeRaw reports failure, meaning the
        // client closed or reset the connection.
        while (HostileServer::writeRaw(socket, block)) {
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
    };
}

// One row of the matrix: name labels the printed and recorded figures, script is the server's
// whole answer to one request.
struct HostileAnswer {
    const char* name;
    HostileServer::HttpScript script;
};

class HostileHttp : public ::testing::TestWithParam<HostileAnswer> {
protected:
    // Builds a fresh server and session per test; the resident baseline is taken after both exist,
    // so report shows only growth during the exchange itself.
    void serve(std::vector<HostileServer::HttpScript> httpScripts) {
        server_ = std::make_unique<HostileServer>(std::vector<HostileServer::Script>{}, std::move(httpScripts));
        agent_ = std::make_unique<SessionUnderTest>(server_->apiBase(), *Credential::code("123456"), shortLimits());
        residentBefore_ = residentKiB();
    }

    // grown is the change in resident set in KiB since serve, and may be negative; both figures
    // are narrowed to int for RecordProperty.
    void report(const std::string& row, std::chrono::milliseconds failedAfter) {
        const long grown = residentKiB() - residentBefore_;
        const auto stall = agent_->watchdog.longestStall();
        std::printf("[matrix] %s: no answer after %lld ms, longest main-thread stall %lld ms, resident set %+ld KiB\n",
                    row.c_str(), static_cast<long long>(failedAfter.count()), static_cast<long long>(stall.count()),
                    grown);
        RecordProperty("longest_stall_ms", static_cast<int>(stall.count()));
        RecordProperty("resident_growth_kib", static_cast<int>(grown));
    }

    // The session is destroyed before the server it points at.
    void TearDown() override {
        agent_.reset();
        server_.reset();
    }

    std::unique_ptr<HostileServer> server_;
    std::unique_ptr<SessionUnderTest> agent_;
    long residentBefore_ = 0;
};

// Only the first request gets the hostile script; the expected statuses show the join after the 1
// s retry getting a normal answer and connecting.
TEST_P(HostileHttp, AJoinAnswerIsNoAnswerAndTheSessionJoinsAgainAfterOneSecond) {
    serve({GetParam().script});
    const auto started = Clock::now();
    agent_->start();
    // Waiting for the first retrying status makes failedAfter the time from start until the client
    // gave up on the hostile answer.
    ASSERT_TRUE(agent_->until([&] { return agent_->count(Status::retrying) == 1; }, 10s));
    const auto failedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    ASSERT_TRUE(agent_->connectedTimes(1));
    EXPECT_THAT(agent_->statusTexts(),
                ElementsAre(Pair(Status::connecting, connectingText), Pair(Status::retrying, retryOneSecond),
                            Pair(Status::connecting, connectingText), Pair(Status::connected, connectedText)));
    EXPECT_NE(agent_->log.allLines().find("Máy chủ đang bận, đang thử lại…"), std::string::npos);
    // Only token-2 was opened with, so nothing from the hostile exchange was used as a token.
    EXPECT_EQ(server_->tokens(), std::vector<std::string>{"token-2"});
    report(std::string("join: ") + GetParam().name, failedAfter);
}

TEST_P(HostileHttp, ASupportCodeAnswerIsABusyServer) {
    serve({GetParam().script});
    // The client shares the session's http object, so the shortened limits apply to the
    // support-code request too.
    const RemoteCodeClient client(AgentConfig(server_->apiBase()), agent_->http, "Linux");
    std::optional<std::variant<RemoteCodeClient::Code, RemoteCodeClient::Failure>> created;
    const auto started = Clock::now();
    client.create([&](auto result) { created = std::move(result); });
    ASSERT_TRUE(agent_->until([&] { return created.has_value(); }, 10s));
    const auto failedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    ASSERT_TRUE(std::holds_alternative<RemoteCodeClient::Failure>(*created));
    EXPECT_EQ(std::get<RemoteCodeClient::Failure>(*created),
              (RemoteCodeClient::Failure{"Máy chủ đang bận, anh/chị thử lại sau ít phút.", 0}));
    report(std::string("support code: ") + GetParam().name, failedAfter);
}

// A shared status line and content type with no terminating blank line, so each row adds its own
// headers or leaves the head open.
const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

INSTANTIATE_TEST_SUITE_P(
    Matrix, HostileHttp,
    ::testing::Values(
        HostileAnswer{"body that claims a gigabyte", endless(ok + "Content-Length: 1073741824\r\n\r\n{", "x")},
        HostileAnswer{"endless chunks", endless(ok + "Transfer-Encoding: chunked\r\n\r\n", "1\r\nx\r\n")},
        HostileAnswer{"endless chunk header", endless(ok + "Transfer-Encoding: chunked\r\n\r\n1;a=", "b")},
        HostileAnswer{"endless header line", endless(ok + "X-Pad: ", "y")},
        HostileAnswer{"endless headers", endless(ok, "X-Pad: y\r\n")},
        HostileAnswer{"headers trickled a byte every 50 ms", endless("HTTP/1.1 200 OK\r\nX", "y", 50ms)},
        HostileAnswer{"1xx flood", endless("", "HTTP/1.1 100 Continue\r\n\r\n")},
        HostileAnswer{"1xx trickled every 50 ms", endless("", "HTTP/1.1 103 Early Hints\r\n\r\n", 50ms)}));

// A redirect is an answer, not a new address: nothing is sent to where it points, the join is refused with
// its status and the support code fails with it.
TEST_F(HostileHttp, RedirectsAreNotFollowed) {
    // Each status runs against its own server and session; the previous server is destroyed before
    // serve replaces it.
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        const auto redirect = [status](const std::string& to) {
            return [status, to](Socket& socket) {
                HostileServer::writeRaw(socket, "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + to +
                                                    "\r\nContent-Length: 0\r\n\r\n");
            };
        };
        server_.reset();
        // The scripts answer in order: the join is redirected to another path on this server, the
        // support-code request to a port-1 loopback address.
        serve({redirect("/api/support/agent/redeem"), redirect("http://127.0.0.1:1/api/remote/app-codes")});
        agent_->start();
        ASSERT_TRUE(agent_->until([&] { return !agent_->endings.empty(); }, 10s));
        EXPECT_EQ(agent_->endings,
                  std::vector<std::string>{"Không vào được phiên hỗ trợ (HTTP " + std::to_string(status) + ")."});

        {
            const RemoteCodeClient client(AgentConfig(server_->apiBase()), agent_->http, "Linux");
            std::optional<std::variant<RemoteCodeClient::Code, RemoteCodeClient::Failure>> created;
            client.create([&](auto result) { created = std::move(result); });
            ASSERT_TRUE(agent_->until([&] { return created.has_value(); }, 10s));
            ASSERT_TRUE(std::holds_alternative<RemoteCodeClient::Failure>(*created));
            EXPECT_EQ(std::get<RemoteCodeClient::Failure>(*created).message,
                      "Chưa lấy được mã (HTTP " + std::to_string(status) + ").");
        }
        // Two requests arrived, one per scripted answer; following the first redirect back to this
        // server would have made a third.
        EXPECT_EQ(server_->joins(), 2);
        // Destroys this pass's session before the next serve; TearDown releases the last pass's.
        agent_.reset();
    }
}

}  // namespace
}  // namespace ondrava::test
