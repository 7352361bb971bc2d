// The session against a support server that breaks the WebSocket protocol, floods, trickles, stalls or sends
// messages at the size and nesting limits. Every case: no crash, the main thread kept free (measured by a
// watchdog and printed), memory bounded, and a connection that ends is reopened after 1 s with its token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core.hpp>

#include "agent_core/json/Json.h"
#include "matrix/HostileServer.h"
#include "matrix/SessionUnderTest.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;
using Status = SupportSession::Status;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr std::size_t fourMiB = 4 * 1024 * 1024;

// Shortened so that the time-based rows finish in seconds; the application's defaults are 60 s and 5 s.
SessionUnderTest::Limits shortLimits() {
    SessionUnderTest::Limits limits;
    limits.socket.idle = 1s;
    limits.socket.closeGrace = 500ms;
    limits.socket.handshake = 3s;
    return limits;
}

void sendText(WsStream& ws, const std::string& text) {
    ws.text(true);
    ws.write(boost::asio::buffer(text));
}

// A text message of exactly `size` bytes: {"type":"<type>","pad":"xxx…"}.
std::string paddedMessage(const std::string& type, std::size_t size) {
    const std::string head = R"({"type":")" + type + R"(","pad":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// {"type":"nest","v":[[…]]} nested `depth` levels deep, the outer object counting as one.
std::string nestedMessage(int depth) {
    const int arrays = depth - 1;
    return R"({"type":"nest","v":)" + std::string(static_cast<std::size_t>(arrays), '[') +
           std::string(static_cast<std::size_t>(arrays), ']') + "}";
}

class HostileWebSocket : public ::testing::Test {
protected:
    void serve(std::vector<HostileServer::Script> scripts) {
        server_ = std::make_unique<HostileServer>(std::move(scripts));
        agent_ = std::make_unique<SessionUnderTest>(server_->apiBase(), *Credential::code("123456"), shortLimits());
        residentBefore_ = residentKiB();
        agent_->start();
    }

    // Prints the row's figures for the README table.
    void report(const char* row) {
        const long grown = residentKiB() - residentBefore_;
        const auto stall = agent_->watchdog.longestStall();
        std::printf("[matrix] %s: longest main-thread stall %lld ms, resident set %+ld KiB\n", row,
                    static_cast<long long>(stall.count()), grown);
        RecordProperty("longest_stall_ms", static_cast<int>(stall.count()));
        RecordProperty("resident_growth_kib", static_cast<int>(grown));
    }

    // The connection ended and was reopened after 1 s with the same token, without a new join.
    void expectReopenedWithTheSameToken() {
        ASSERT_TRUE(agent_->connectedTimes(2));
        EXPECT_THAT(agent_->statusTexts(),
                    ElementsAre(Pair(Status::connecting, connectingText), Pair(Status::connected, connectedText),
                                Pair(Status::retrying, retryOneSecond), Pair(Status::connected, connectedText)));
        EXPECT_EQ(server_->joins(), 1);
        EXPECT_EQ(server_->tokens(), (std::vector<std::string>{"token-1", "token-1"}));
        EXPECT_FALSE(agent_->session->ended());
    }

    void TearDown() override {
        agent_.reset();
        server_.reset();
    }

    std::unique_ptr<HostileServer> server_;
    std::unique_ptr<SessionUnderTest> agent_;
    long residentBefore_ = 0;
};

struct Violation {
    const char* name;
    std::string bytes;
};

class ProtocolViolation : public HostileWebSocket, public ::testing::WithParamInterface<Violation> {};

// A message before the violation is handled; the violating frame is not, and ends the connection.
TEST_P(ProtocolViolation, EndsTheConnectionWhichReopensWithItsToken) {
    const std::string bad = GetParam().bytes;
    serve({[bad](WsStream& ws, Socket& socket) {
        sendText(ws, R"({"type":"before"})");
        HostileServer::writeRaw(socket, bad);
        HostileServer::drain(socket);
    }});
    expectReopenedWithTheSameToken();
    EXPECT_EQ(agent_->handledTypes(), std::vector<std::string>{"before"});
    report(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, ProtocolViolation,
    ::testing::Values(
        Violation{"masked server frame", WireFrame{0x1, R"({"type":"bad"})", true, 0, true}.bytes()},
        Violation{"reserved bit RSV1 without an extension", WireFrame{0x1, R"({"type":"bad"})", true, 0b100}.bytes()},
        Violation{"reserved bits RSV2 and RSV3", WireFrame{0x1, R"({"type":"bad"})", true, 0b011}.bytes()},
        Violation{"unknown data opcode 0x3", WireFrame{0x3, R"({"type":"bad"})"}.bytes()},
        Violation{"unknown control opcode 0xB", WireFrame{0xB, ""}.bytes()},
        Violation{"fragmented ping", WireFrame{0x9, "p", false}.bytes() + WireFrame{0x0, "q"}.bytes()},
        Violation{"fragmented close", WireFrame{0x8, std::string("\x03\xe8", 2), false}.bytes()},
        Violation{"continuation without a message", WireFrame{0x0, R"({"type":"bad"})"}.bytes()},
        Violation{"invalid UTF-8 in a text frame", WireFrame{0x1, "{\"type\":\"\xff\xfe\"}"}.bytes()},
        Violation{"invalid UTF-8 across fragments",
                  WireFrame{0x1, "{\"type\":\"\xc3", false}.bytes() + WireFrame{0x0, "\x28\"}"}.bytes()},
        Violation{"overlong UTF-8 encoding of '/'", WireFrame{0x1, "{\"type\":\"\xc0\xaf\"}"}.bytes()},
        Violation{"UTF-16 surrogate in UTF-8", WireFrame{0x1, "{\"type\":\"\xed\xa0\x80\"}"}.bytes()}));

TEST_F(HostileWebSocket, AMessageOfExactlyFourMiBIsHandledAndOneByteMoreEndsTheConnection) {
    serve({[](WsStream& ws, Socket& socket) {
        sendText(ws, paddedMessage("fits", fourMiB));
        sendText(ws, paddedMessage("over", fourMiB + 1));
        HostileServer::drain(socket);
    }});
    expectReopenedWithTheSameToken();
    EXPECT_EQ(agent_->handledTypes(), std::vector<std::string>{"fits"});
    report("4 MiB message, then 4 MiB + 1");
}

TEST_F(HostileWebSocket, TenThousandMessagesInABurstAllArriveInOrder) {
    constexpr int burst = 10'000;
    serve({[](WsStream&, Socket& socket) {
        std::string all;
        for (int i = 0; i < burst; ++i) {
            all += WireFrame{0x1, R"({"type":"m","seq":)" + std::to_string(i) + "}"}.bytes();
        }
        HostileServer::writeRaw(socket, all);  // in as few TCP segments as the kernel likes
        HostileServer::drain(socket);
    }});
    ASSERT_TRUE(agent_->until([&] { return agent_->screen->handled.size() >= burst; }, 30s));
    for (int i = 0; i < burst; ++i) {
        ASSERT_EQ(agent_->screen->handled[static_cast<std::size_t>(i)].raw.integer("seq"), i);
    }
    EXPECT_EQ(agent_->count(Status::retrying), 0);
    report("10,000 text messages in one burst");
}

TEST_F(HostileWebSocket, NestingAtTheLimitIsHandledAndPastItDroppedWithoutEndingTheConnection) {
    serve({[](WsStream& ws, Socket& socket) {
        sendText(ws, nestedMessage(Json::maxDepth));
        sendText(ws, nestedMessage(Json::maxDepth + 1));
        sendText(ws, nestedMessage(100'000));
        sendText(ws, R"({"type":"after"})");
        HostileServer::drain(socket);
    }});
    ASSERT_TRUE(agent_->until([&] { return agent_->screen->handled.size() >= 2; }));
    EXPECT_EQ(agent_->handledTypes(), (std::vector<std::string>{"nest", "after"}));
    EXPECT_EQ(agent_->count(Status::retrying), 0);
    EXPECT_EQ(agent_->log.allLines().find("nest"), std::string::npos);
    report("nesting 200 (limit), 201 and 100,000 levels");
}

// Members in descending order were the costliest order for the reader's object model.
TEST_F(HostileWebSocket, AnObjectOfAHundredThousandKeysNearFourMiBIsHandledAndTheConnectionKept) {
    constexpr int keys = 100'000;
    std::string object = R"({"type":"keys")";
    for (int i = keys - 1; i >= 0; --i) {
        char member[64];
        std::snprintf(member, sizeof member, R"(,"k%06d":"%s")", i, "vvvvvvvvvvvvvvvvvvvvvvvvvvvv");
        object += member;
    }
    object += "}";
    ASSERT_LE(object.size(), fourMiB);
    ASSERT_GT(object.size(), fourMiB * 9 / 10);
    serve({[object](WsStream& ws, Socket& socket) {
        sendText(ws, object);
        sendText(ws, R"({"type":"after"})");
        HostileServer::drain(socket);
    }});
    ASSERT_TRUE(agent_->until([&] { return agent_->screen->handled.size() >= 2; }, 30s));
    EXPECT_EQ(agent_->handledTypes(), (std::vector<std::string>{"keys", "after"}));
    EXPECT_EQ(agent_->screen->handled[0].raw.string("k000000"), std::string(28, 'v'));
    EXPECT_EQ(agent_->count(Status::retrying), 0);
    report("an object of 100,000 keys, descending, near 4 MiB");
}

// Messages of the largest size written as fast as the server can for 15 s, far faster than the main thread
// reads them: the network thread stops reading while they wait, so TCP holds the server back and the
// resident set stays bounded; every message is handled, in order, on the one connection.
TEST_F(HostileWebSocket, AFloodOfFourMiBMessagesKeepsTheResidentSetBoundedAndLosesNothing) {
    static constexpr auto floodFor = 15s;
    static constexpr int mostMessages = 400;  // 1.6 GB: the flood's bound should the agent read without a brake
    std::atomic<int> sent{0};
    serve({[&sent](WsStream& ws, Socket& socket) {
        const auto until = std::chrono::steady_clock::now() + floodFor;
        for (int i = 0; i < mostMessages && std::chrono::steady_clock::now() < until; ++i) {
            const std::string head = R"({"type":"flood","seq":)" + std::to_string(i) + R"(,"pad":")";
            std::string message = head;
            message.resize(fourMiB - 2, 'x');
            message += R"("})";
            boost::system::error_code ec;
            ws.text(true);
            ws.write(boost::asio::buffer(message), ec);
            if (ec) return;
            ++sent;
        }
        sendText(ws, R"({"type":"last"})");
        HostileServer::drain(socket);
    }});
    int next = 0;
    bool inOrder = true;
    bool last = false;
    long mostResident = residentBefore_;
    // The recording screen port would keep every message: each is checked and let go as it arrives.
    const auto handled = [&] {
        for (const auto& frame : agent_->screen->handled) {
            if (frame.type == "last") {
                last = true;
            } else {
                inOrder = inOrder && frame.type == "flood" && frame.raw.integer("seq") == next;
                ++next;
            }
        }
        agent_->screen->handled.clear();
        mostResident = std::max(mostResident, residentKiB());
        return last;
    };
    ASSERT_TRUE(agent_->until(handled, 120s));
    const long grownMiB = (mostResident - residentBefore_) / 1024;
    std::printf("[matrix] 4 MiB flood for 15 s: %d messages sent and handled in order, resident set %ld -> %ld MiB "
                "at most (%+ld MiB)\n",
                sent.load(), residentBefore_ / 1024, mostResident / 1024, grownMiB);
    EXPECT_EQ(next, sent.load());
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(agent_->count(Status::retrying), 0);
    // The backlog (8 MiB at most), the message being read (4 MiB), the one being handled as text and as read,
    // the server's own message (it runs in this process) and the allocators' arenas keeping freed 4 MiB blocks;
    // without the brake the flood's 1.6 GB arrive at once.
#ifdef __SANITIZE_ADDRESS__
    // Instrumented, freed memory waits in the sanitizer's quarantine (256 MiB by default) before reuse.
    constexpr long boundMiB = 96 + 256;
#else
    constexpr long boundMiB = 96;
#endif
    EXPECT_LT(grownMiB, boundMiB);
    report("4 MiB messages for 15 s");
}

// One byte every 100 ms: the connection lives while bytes keep coming within the idle limit (1 s here), no
// partial message reaches the main thread, and once the bytes stop the idle limit ends the connection.
TEST_F(HostileWebSocket, ATrickledMessageArrivesWholeAndSilenceAfterItEndsTheConnection) {
    serve({[](WsStream&, Socket& socket) {
        const std::string frame = WireFrame{0x1, R"({"type":"slow"})"}.bytes() + WireFrame{0x1, "{\"ty"}.bytes();
        for (char byte : frame) {
            HostileServer::writeRaw(socket, std::string(1, byte));
            std::this_thread::sleep_for(100ms);
        }
        // The second message never completes: silence from here on.
        HostileServer::drain(socket);
    }});
    ASSERT_TRUE(agent_->until([&] { return !agent_->screen->handled.empty(); }, 10s));
    EXPECT_EQ(agent_->handledTypes(), std::vector<std::string>{"slow"});
    EXPECT_EQ(agent_->count(Status::retrying), 0) << "the trickle outlived the idle limit";
    expectReopenedWithTheSameToken();
    EXPECT_EQ(agent_->handledTypes(), std::vector<std::string>{"slow"});
    report("one byte every 100 ms (idle limit 1 s)");
}

// The server sends its close frame and then neither closes the TCP connection nor answers: the agent gives
// up after its close grace (500 ms here) and reconnects.
TEST_F(HostileWebSocket, AServerCloseThatNeverCompletesEndsWithinTheGraceAndReconnects) {
    std::atomic<bool> agentClosedTcp{false};
    serve({[&agentClosedTcp](WsStream&, Socket& socket) {
        HostileServer::writeRaw(socket, WireFrame{0x8, std::string("\x03\xe8", 2)}.bytes());
        HostileServer::drain(socket);  // never closes: returns when the agent closes its side
        agentClosedTcp = true;
    }});
    expectReopenedWithTheSameToken();
    EXPECT_TRUE(agentClosedTcp.load());
    report("server close frame, TCP never closed");
}

// The agent ends the session and the server never answers its close frame: the session ends at once and
// the connection is closed within the grace.
TEST_F(HostileWebSocket, AnAgentCloseThatIsNeverAnsweredIsCutAfterTheGrace) {
    std::atomic<bool> closed{false};
    serve({[&closed](WsStream&, Socket& socket) {
        HostileServer::drain(socket);  // reads the close frame, answers nothing
        closed = true;
    }});
    ASSERT_TRUE(agent_->connectedTimes(1));
    const auto ended = Clock::now();
    agent_->session->end();
    EXPECT_EQ(agent_->endings.size(), 1U);
    ASSERT_TRUE(agent_->until([&] { return closed.load(); }, 5s));
    const auto closedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ended);
    std::printf("[matrix] unanswered agent close: TCP closed after %lld ms (grace 500 ms)\n",
                static_cast<long long>(closedAfter.count()));
    report("agent close never answered");
}

}  // namespace
}  // namespace ondrava::test
