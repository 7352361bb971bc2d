#include "platform/net/BeastAgentSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "agent_core/json/Json.h"
#include "fakes/ManualQueue.h"
#include "net/LoopbackServer.h"
#include "support/WaitFor.h"

namespace ondrava {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using test::Gate;
using test::LoopbackServer;
using test::Socket;
using WsStream = websocket::stream<Socket&>;

constexpr std::size_t fourMiB = 4 * 1024 * 1024;

// A frame of exactly `size` bytes, {"pad":"<start>xx…","type":"<type>"}: written back with its keys sorted,
// it reads as the same text.
std::string paddedFrame(std::string_view type, std::size_t size, std::string_view start = {}) {
    const std::string head = R"({"pad":")";
    const std::string tail = R"(","type":")" + std::string(type) + R"("})";
    std::string text = head + std::string(start);
    text.resize(size - tail.size(), 'x');
    return text + tail;
}

// Answers the upgrade request with `status` instead of switching protocols.
LoopbackServer::Handler refuseWith(int status) {
    return [status](Socket& socket) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request);
        http::response<http::string_body> response(static_cast<http::status>(status), 11);
        response.set(http::field::content_type, "application/json");
        response.body() = R"({"error":"no"})";
        response.keep_alive(false);
        response.prepare_payload();
        http::write(socket, response);
        socket.shutdown(Socket::shutdown_both);
    };
}

struct Handshake {
    std::mutex lock;
    std::string target;
    std::set<std::string> headerNames;
};

// Accepts the WebSocket (recording the request in `handshake` when given), then runs `then`.
LoopbackServer::Handler acceptThen(std::function<void(WsStream&)> then, std::shared_ptr<Handshake> handshake = nullptr) {
    return [then = std::move(then), handshake](Socket& socket) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request);
        if (handshake) {
            std::lock_guard guard(handshake->lock);
            handshake->target = std::string(request.target());
            for (const auto& field : request) handshake->headerNames.insert(std::string(field.name_string()));
        }
        WsStream ws(socket);
        ws.read_message_max(64 * 1024 * 1024);
        ws.accept(request);
        then(ws);
    };
}

// Reads until the client closes; the close code it sent lands in `code`.
void readUntilClosed(WsStream& ws, std::atomic<int>& code, std::vector<std::string>* messages = nullptr,
                     std::mutex* lock = nullptr) {
    for (;;) {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws.read(buffer, ec);
        if (ec == websocket::error::closed) {
            code = ws.reason().code;
            return;
        }
        if (ec) {
            code = -1;
            return;
        }
        if (messages != nullptr) {
            std::lock_guard guard(*lock);
            messages->push_back(beast::buffers_to_string(buffer.data()));
        }
    }
}

class AgentSocketTest : public ::testing::Test {
protected:
    struct Events {
        int opens = 0;
        std::vector<std::string> texts;  // each frame written back as text
        std::vector<int> closes;
        bool offThread = false;
    };

    std::shared_ptr<BeastAgentSocket> makeSocket(BeastAgentSocket::Limits limits = {}) {
        auto socket = BeastAgentSocket::create(network_, queue_, limits);
        const auto mainThread = std::this_thread::get_id();
        auto events = events_;
        socket->onOpen = [events, mainThread] {
            ++events->opens;
            events->offThread |= std::this_thread::get_id() != mainThread;
        };
        socket->onFrame = [events, mainThread](const ServerFrame& frame) {
            events->texts.push_back(Json::text(frame.raw));
            events->offThread |= std::this_thread::get_id() != mainThread;
        };
        socket->onClose = [events, mainThread](int code) {
            events->closes.push_back(code);
            events->offThread |= std::this_thread::get_id() != mainThread;
        };
        return socket;
    }

    bool until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return test::waitFor(condition, timeout, [this] { queue_->runPending(); });
    }

    // Pumps the queue for a while to show that nothing more arrives.
    void settle(std::chrono::milliseconds time = std::chrono::milliseconds(200)) {
        test::waitFor([] { return false; }, time, [this] { queue_->runPending(); });
    }

    static std::string url(unsigned short port, const std::string& token = "abc") {
        return "ws://127.0.0.1:" + std::to_string(port) + "/api/support/agent/ws?token=" + token;
    }

    void TearDown() override { EXPECT_FALSE(events_->offThread) << "a callback ran off the main thread"; }

    std::shared_ptr<NetworkThread> network_ = std::make_shared<NetworkThread>();
    std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>();
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
};

TEST_F(AgentSocketTest, RefusedHandshakeReportsTheTokenStatusesAndZeroForOthers) {
    for (int status : {401, 403, 404, 410, 500, 400, 200}) {
        events_ = std::make_shared<Events>();
        LoopbackServer server(refuseWith(status));
        auto socket = makeSocket();
        socket->connect(url(server.port()));
        ASSERT_TRUE(until([&] { return !events_->closes.empty(); })) << status;
        settle(std::chrono::milliseconds(50));
        const int expected = status == 401 || status == 403 || status == 404 || status == 410 ? status : 0;
        EXPECT_EQ(events_->closes, std::vector<int>{expected}) << status;
        EXPECT_EQ(events_->opens, 0) << status;
    }
}

// Text is read into frames on the network thread: what is not a frame (not JSON, not an object, no type)
// never reaches the main thread.
TEST_F(AgentSocketTest, OpensDeliversFramesDropsOtherTextIgnoresBinaryAndReportsTheServerClose) {
    LoopbackServer server(acceptThen([](WsStream& ws) {
        ws.text(true);
        ws.write(boost::asio::buffer(std::string(R"({"type":"hello","sessionId":1})")));
        for (const char* other : {"not json", "[1]", R"({"sessionId":2})", R"({"type":""})"}) {
            ws.write(boost::asio::buffer(std::string(other)));
        }
        ws.binary(true);
        ws.write(boost::asio::buffer(std::string("\x00\x01\x02", 3)));
        ws.text(true);
        ws.write(boost::asio::buffer(std::string(R"({"type":"pong"})")));
        ws.close(websocket::close_code::normal);
    }));
    auto socket = makeSocket();
    socket->connect(url(server.port()));
    ASSERT_TRUE(until([&] { return !events_->closes.empty(); }));
    settle();
    EXPECT_EQ(events_->opens, 1);
    EXPECT_EQ(events_->texts, (std::vector<std::string>{R"({"sessionId":1,"type":"hello"})", R"({"type":"pong"})"}));
    EXPECT_EQ(events_->closes, std::vector<int>{0});
}

TEST_F(AgentSocketTest, SendsTextAndBinaryWithNoHeadersOfItsOwn) {
    auto handshake = std::make_shared<Handshake>();
    std::mutex lock;
    std::vector<std::string> messages;
    std::vector<bool> kinds;
    std::atomic<int> closeCode{0};
    LoopbackServer server(acceptThen(
        [&](WsStream& ws) {
            for (int i = 0; i < 2; ++i) {
                beast::flat_buffer buffer;
                ws.read(buffer);
                std::lock_guard guard(lock);
                messages.push_back(beast::buffers_to_string(buffer.data()));
                kinds.push_back(ws.got_text());
            }
            readUntilClosed(ws, closeCode);
        },
        handshake));
    auto socket = makeSocket();
    socket->connect(url(server.port(), "0123abcd"));
    ASSERT_TRUE(until([&] { return events_->opens == 1; }));
    socket->send(R"({"type":"ready"})");
    EXPECT_TRUE(socket->sendBinary(std::string("\x00\x00\x00\x02{}\xff", 7)));
    ASSERT_TRUE(until([&] {
        std::lock_guard guard(lock);
        return messages.size() == 2;
    }));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(messages[0], R"({"type":"ready"})");
        EXPECT_TRUE(kinds[0]);
        EXPECT_EQ(messages[1], std::string("\x00\x00\x00\x02{}\xff", 7));
        EXPECT_FALSE(kinds[1]);
    }
    std::lock_guard guard(handshake->lock);
    EXPECT_EQ(handshake->target, "/api/support/agent/ws?token=0123abcd");
    EXPECT_EQ(handshake->headerNames, (std::set<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                                             "Sec-WebSocket-Version"}));
    socket->close();
}

TEST_F(AgentSocketTest, ServerDroppingTheConnectionReportsZeroOnce) {
    LoopbackServer server(acceptThen([](WsStream& ws) { ws.next_layer().shutdown(Socket::shutdown_both); }));
    auto socket = makeSocket();
    socket->connect(url(server.port()));
    ASSERT_TRUE(until([&] { return !events_->closes.empty(); }));
    settle();
    EXPECT_EQ(events_->closes, std::vector<int>{0});
    EXPECT_FALSE(socket->sendBinary("x"));
}

TEST_F(AgentSocketTest, ConnectionRefusedReportsZero) {
    auto socket = makeSocket();
    socket->connect(url(test::closedPort()));
    ASSERT_TRUE(until([&] { return !events_->closes.empty(); }));
    EXPECT_EQ(events_->closes, std::vector<int>{0});
    EXPECT_EQ(events_->opens, 0);
}

TEST_F(AgentSocketTest, UnusableUrlReportsZeroFromItsOwnTask) {
    auto socket = makeSocket();
    socket->connect("ftp://127.0.0.1/api/support/agent/ws?token=abc");
    EXPECT_TRUE(events_->closes.empty());
    ASSERT_TRUE(until([&] { return !events_->closes.empty(); }));
    EXPECT_EQ(events_->closes, std::vector<int>{0});
}

TEST_F(AgentSocketTest, MessageOfFourMiBArrivesAndOneByteMoreEndsTheConnection) {
    Gate done;
    LoopbackServer server(acceptThen([&done](WsStream& ws) {
        ws.text(true);
        ws.write(boost::asio::buffer(paddedFrame("a", fourMiB)));
        ws.write(boost::asio::buffer(paddedFrame("b", fourMiB + 1)));
        done.wait();
    }));
    auto socket = makeSocket();
    socket->connect(url(server.port()));
    ASSERT_TRUE(until([&] { return !events_->closes.empty(); }));
    done.open();
    ASSERT_EQ(events_->texts.size(), 1U);
    EXPECT_EQ(events_->texts[0].size(), fourMiB);
    EXPECT_EQ(events_->closes, std::vector<int>{0});
}

TEST_F(AgentSocketTest, ThirdOutstandingBinaryIsRefusedUntilOneCompletes) {
    Gate startReading;
    std::mutex lock;
    std::vector<std::string> messages;
    std::atomic<int> closeCode{0};
    LoopbackServer server(acceptThen([&](WsStream& ws) {
        startReading.wait();  // until then, the client's sends fill the connection and stay outstanding
        readUntilClosed(ws, closeCode, &messages, &lock);
    }));
    auto socket = makeSocket();
    socket->connect(url(server.port()));
    ASSERT_TRUE(until([&] { return events_->opens == 1; }));

    // Far more than the loopback socket buffers hold, so neither send can complete.
    const std::size_t big = 32 * 1024 * 1024;
    EXPECT_TRUE(socket->sendBinary(std::string(big, '1')));
    EXPECT_TRUE(socket->sendBinary(std::string(big, '2')));
    EXPECT_FALSE(socket->sendBinary("3"));
    settle(std::chrono::milliseconds(300));
    EXPECT_FALSE(socket->sendBinary("3"));

    startReading.open();
    ASSERT_TRUE(until([&] { return socket->sendBinary("4"); }, std::chrono::seconds(20)));
    ASSERT_TRUE(until([&] {
        std::lock_guard guard(lock);
        return messages.size() == 3;
    }, std::chrono::seconds(20)));
    std::lock_guard guard(lock);
    EXPECT_EQ(messages[0].size(), big);
    EXPECT_EQ(messages[0].front(), '1');
    EXPECT_EQ(messages[1].size(), big);
    EXPECT_EQ(messages[1].front(), '2');
    EXPECT_EQ(messages[2], "4");
}

// A completed send must mean the message is on its way, not parked in a kernel buffer that Linux grows to
// megabytes: otherwise a slow link queues seconds of frames behind the two in flight instead of refusing
// them. With a reader that has stopped, only what the connection itself holds (the reader's receive window
// and a few kilobytes the kernel has not sent) may complete beyond the two outstanding.
TEST_F(AgentSocketTest, AStalledReaderStopsTheSendsCompletingInsteadOfTheKernelQueueingThem) {
    Gate startReading;
    std::mutex lock;
    std::vector<std::string> messages;
    std::atomic<int> closeCode{0};
    LoopbackServer server(acceptThen([&](WsStream& ws) {
        startReading.wait();
        readUntilClosed(ws, closeCode, &messages, &lock);
    }));
    auto socket = makeSocket();
    socket->connect(url(server.port()));
    ASSERT_TRUE(until([&] { return events_->opens == 1; }));

    const std::size_t frame = 256 * 1024;
    int accepted = 0;
    until([&] {
        if (socket->sendBinary(std::string(frame, 'f'))) ++accepted;
        return false;
    }, std::chrono::milliseconds(1500));
    EXPECT_GE(accepted, 2);
    EXPECT_LE(accepted, 4) << "sends kept completing into the kernel's buffers: " << accepted << " of " << frame
                           << " bytes";
    startReading.open();
    ASSERT_TRUE(until([&] {
        std::lock_guard guard(lock);
        return static_cast<int>(messages.size()) == accepted;
    }, std::chrono::seconds(20)));
    socket->close();
}

// A server that writes `count` frames of `size` bytes (padded "<index>:xxx…") once `start` opens, counting
// each write that completes, then reads what the agent sends until it closes.
struct Flood {
    static constexpr int count = 64;
    static constexpr std::size_t size = 1024 * 1024;

    LoopbackServer::Handler handler() {
        return acceptThen([this](WsStream& ws) {
            if (!start.wait()) return;
            ws.text(true);
            for (int i = 0; i < count; ++i) {
                ws.write(boost::asio::buffer(paddedFrame("flood", size, prefix(i))));
                ++written;
            }
            readUntilClosed(ws, closeCode, &received, &lock);
        });
    }
    static std::string prefix(int i) { return std::to_string(i) + ":"; }

    Gate start;
    std::atomic<int> written{0};
    std::atomic<int> closeCode{0};
    std::mutex lock;
    std::vector<std::string> received;
};

// A main thread that falls behind stops the network thread reading: the server's writes block in TCP instead
// of the messages piling up in our memory. Once the main thread catches up every message arrives, in order,
// on a connection still alive although nothing was read for longer than its idle limit.
TEST_F(AgentSocketTest, AMainThreadFallingBehindStopsTheReadingAndEveryMessageArrivesInOrderAfter) {
    Flood flood;
    LoopbackServer server(flood.handler());
    BeastAgentSocket::Limits limits;
    limits.idle = std::chrono::seconds(1);
    auto socket = makeSocket(limits);
    socket->connect(url(server.port()));
    ASSERT_TRUE(until([&] { return events_->opens == 1; }));

    flood.start.open();  // and nobody runs the main queue for a while
    EXPECT_FALSE(test::waitFor([&] { return flood.written == Flood::count; }, std::chrono::seconds(3)))
        << "the agent read all " << Flood::count << " MiB while its main thread handled nothing";
    EXPECT_LE(queue_->waitingPosts() * Flood::size, BeastAgentSocket::maxWaitingForMainThreadBytes + Flood::size);

    ASSERT_TRUE(until([&] { return events_->texts.size() >= Flood::count || !events_->closes.empty(); },
                      std::chrono::seconds(30)));
    EXPECT_TRUE(events_->closes.empty()) << "the idle limit ended a connection we had stopped reading";
    ASSERT_EQ(events_->texts.size(), std::size_t{Flood::count});
    for (int i = 0; i < Flood::count; ++i) {
        const auto& text = events_->texts[static_cast<std::size_t>(i)];
        EXPECT_EQ(text, paddedFrame("flood", Flood::size, Flood::prefix(i))) << i;
    }

    socket->send("after");
    ASSERT_TRUE(until([&] {
        std::lock_guard guard(flood.lock);
        return !flood.received.empty();
    }));
    socket->close();
    ASSERT_TRUE(until([&] { return flood.closeCode != 0; }));
    EXPECT_EQ(flood.closeCode.load(), 1000);
    EXPECT_EQ(flood.received, std::vector<std::string>{"after"});
}

// Closing while reading waits for the main thread: the closing handshake still completes (the server gets
// 1000 although it was blocked writing), the close is reported once, and nothing received is delivered.
TEST_F(AgentSocketTest, ClosingWhileReadingWaitsStillSendsTheCloseCodeAndDeliversNothingMore) {
    Flood flood;
    LoopbackServer server(flood.handler());
    auto socket = makeSocket();
    socket->connect(url(server.port()));
    ASSERT_TRUE(until([&] { return events_->opens == 1; }));
    flood.start.open();
    ASSERT_TRUE(test::waitFor([&] {
        return queue_->waitingPosts() * Flood::size > BeastAgentSocket::maxWaitingForMainThreadBytes;
    }));
    socket->close();
    ASSERT_TRUE(until([&] { return flood.closeCode != 0; }, std::chrono::seconds(20)));
    settle();
    EXPECT_EQ(flood.closeCode.load(), 1000);
    EXPECT_EQ(flood.written.load(), Flood::count);
    EXPECT_EQ(events_->closes, std::vector<int>{0});
    EXPECT_TRUE(events_->texts.empty());
}

TEST_F(AgentSocketTest, SendBinaryWorksFromAnotherThread) {
    std::mutex lock;
    std::vector<std::string> messages;
    std::atomic<int> closeCode{0};
    LoopbackServer server(acceptThen([&](WsStream& ws) { readUntilClosed(ws, closeCode, &messages, &lock); }));
    auto socket = makeSocket();
    socket->connect(url(server.port()));
    ASSERT_TRUE(until([&] { return events_->opens == 1; }));
    std::atomic<int> accepted{0};
    std::thread capture([&] {
        for (int i = 0; i < 50; ++i) {
            if (socket->sendBinary("frame")) ++accepted;
        }
    });
    capture.join();
    EXPECT_GE(accepted.load(), 2);
    ASSERT_TRUE(until([&] {
        std::lock_guard guard(lock);
        return static_cast<int>(messages.size()) == accepted.load();
    }));
    socket->close();
}

TEST_F(AgentSocketTest, CloseSendsCode1000AndReportsExactlyOnceFromItsOwnTask) {
    std::atomic<int> closeCode{0};
    Gate serverDone;
    LoopbackServer server(acceptThen([&](WsStream& ws) {
        ws.text(true);
        ws.write(boost::asio::buffer(std::string(R"({"type":"hello"})")));
        readUntilClosed(ws, closeCode);
        serverDone.open();
    }));
    auto socket = makeSocket();
    socket->connect(url(server.port()));
    ASSERT_TRUE(until([&] { return events_->opens == 1 && events_->texts.size() == 1; }));

    socket->close();
    EXPECT_TRUE(events_->closes.empty()) << "onClose ran inside close()";
    socket->close();
    socket->send("after");
    EXPECT_FALSE(socket->sendBinary("after"));
    ASSERT_TRUE(until([&] { return !events_->closes.empty(); }));
    ASSERT_TRUE(serverDone.wait());
    settle();
    EXPECT_EQ(events_->closes, std::vector<int>{0});
    EXPECT_EQ(closeCode.load(), 1000);
    EXPECT_EQ(events_->texts.size(), 1U);
}

TEST_F(AgentSocketTest, OwnerLettingGoRightAfterCloseStillSendsTheCloseCode) {
    std::atomic<int> closeCode{0};
    Gate serverDone;
    LoopbackServer server(acceptThen([&](WsStream& ws) {
        readUntilClosed(ws, closeCode);
        serverDone.open();
    }));
    auto socket = makeSocket();
    socket->connect(url(server.port()));
    ASSERT_TRUE(until([&] { return events_->opens == 1; }));
    socket->close();
    socket.reset();
    ASSERT_TRUE(until([&] { return !events_->closes.empty(); }));  // the socket is destroyed after this task
    ASSERT_TRUE(serverDone.wait());
    EXPECT_EQ(closeCode.load(), 1000);
}

TEST_F(AgentSocketTest, CloseWhileConnectingReportsOnceAndNeverOpens) {
    Gate release;
    LoopbackServer server(acceptThen([&](WsStream& ws) {
        release.wait(std::chrono::seconds(5));
        boost::system::error_code ignored;
        ws.close(websocket::close_code::normal, ignored);
    }));
    auto socket = makeSocket();
    socket->connect(url(server.port()));
    socket->close();
    release.open();
    ASSERT_TRUE(until([&] { return !events_->closes.empty(); }));
    settle();
    EXPECT_EQ(events_->closes, std::vector<int>{0});
    EXPECT_EQ(events_->opens, 0);
}

TEST_F(AgentSocketTest, NothingIsSentBeforeConnect) {
    auto socket = makeSocket();
    EXPECT_FALSE(socket->sendBinary("x"));
    socket->send("x");
    settle(std::chrono::milliseconds(20));
    EXPECT_TRUE(events_->closes.empty());
}

TEST_F(AgentSocketTest, KeepsItselfAliveUntilFinished) {
    LoopbackServer server(acceptThen([](WsStream& ws) {
        ws.text(true);
        ws.write(boost::asio::buffer(std::string(R"({"type":"late"})")));
        ws.close(websocket::close_code::normal);
    }));
    {
        auto socket = makeSocket();
        socket->connect(url(server.port()));
    }  // the owner lets go at once
    ASSERT_TRUE(until([&] { return !events_->closes.empty(); }));
    EXPECT_EQ(events_->texts, std::vector<std::string>{R"({"type":"late"})"});
    EXPECT_EQ(events_->closes, std::vector<int>{0});
}

TEST_F(AgentSocketTest, FactoryMakesFreshSockets) {
    auto factory = makeBeastAgentSocketFactory(network_, queue_);
    auto a = factory();
    auto b = factory();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a.get(), b.get());
}

}  // namespace
}  // namespace ondrava
