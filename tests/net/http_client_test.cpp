#include "platform/net/BeastHttpClient.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <set>
#include <thread>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/base/QtMainQueue.h"
#include "fakes/ManualQueue.h"
#include "net/LoopbackServer.h"
#include "support/WaitFor.h"

namespace ondrava {
namespace {

namespace http = boost::beast::http;
using test::Gate;
using test::LoopbackServer;
using test::Socket;

// The server handler writes these fields on the server's thread while the test body reads them, so
// both sides hold lock. headerNames lets a test compare the exact set of names sent; in headers, a
// repeated name keeps its last value.
struct Received {
    std::mutex lock;
    std::string method;
    std::string target;
    std::string body;
    std::set<std::string> headerNames;
    std::map<std::string, std::string> headers;
};

// Reads one request into `received` (when given) and answers with `status` and `body`.
LoopbackServer::Handler answer(int status, std::string body, std::shared_ptr<Received> received = nullptr) {
    // Captures status, body and the received pointer by copy so they outlive answer(); each call
    // of the handler serves one request on its connection.
    return [=](Socket& socket) {
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // The throwing overload: it blocks until the whole request, body included, is in, and
        // throws on a read error.
        http::read(socket, buffer, request);
        if (received) {
            std::lock_guard guard(received->lock);
            received->method = std::string(request.method_string());
            received->target = std::string(request.target());
            received->body = request.body();
            // Iterating the request walks every header field, so nothing the client adds escapes
            // the headerNames check.
            for (const auto& field : request) {
                received->headerNames.insert(std::string(field.name_string()));
                received->headers[std::string(field.name_string())] = std::string(field.value());
            }
        }
        // 11 is Beast's version encoding for HTTP/1.1; the int is cast straight to the status
        // enum, so any code can be sent.
        http::response<http::string_body> response(static_cast<http::status>(status), 11);
        response.set(http::field::content_type, "application/json");
        response.body() = body;
        // Sets Content-Length from the body (2 for "{}"), so the client can find the end of the
        // answer without waiting for the connection to close.
        response.prepare_payload();
        http::write(socket, response);
    };
}

class HttpClientTest : public ::testing::Test {
protected:
    // calls lets a test check that the callback ran exactly once, and thread records where it ran.
    // status starts at -1 so that a callback that never arrived is not mistaken for the 0 that
    // failures report.
    struct Result {
        bool done = false;
        int calls = 0;
        int status = -1;
        std::optional<std::string> body;
        std::thread::id thread;
    };

    // Returns at once with an empty Result; nothing is filled in until finish() drains the queue.
    // The lambda owns a shared_ptr, so the Result lives as long as the client holds the callback.
    std::shared_ptr<Result> post(HttpClient& client, const std::string& url, std::string body = "{}") {
        auto result = std::make_shared<Result>();
        client.post(url, std::move(body), [result](int status, std::optional<std::string> responseBody) {
            ++result->calls;
            result->done = true;
            result->status = status;
            result->body = std::move(responseBody);
            result->thread = std::this_thread::get_id();
        });
        return result;
    }

    // Between checks it runs the tasks that the network thread queued, on this thread, which is
    // where done gets set. Callers ASSERT_TRUE on the outcome, so a callback that never arrives
    // stops the test.
    bool finish(const std::shared_ptr<Result>& result, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return test::waitFor([&] { return result->done; }, timeout, [this] { queue_->runPending(); });
    }

    std::string url(unsigned short port, const std::string& path = "/api/x") {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    // Members initialise in declaration order, so network_ and queue_ exist before client_ takes
    // them. Tests that need other Limits build their own client over the same thread and queue.
    std::shared_ptr<NetworkThread> network_ = std::make_shared<NetworkThread>();
    std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>();
    BeastHttpClient client_{network_, queue_};
};

// Nothing listens on closedPort(), so the connect fails. The callback must still run once, on the
// test thread, with 0 and no body.
TEST_F(HttpClientTest, ClosedPortGivesZeroAndNoBodyOnTheMainThread) {
    auto result = post(client_, url(test::closedPort()));
    ASSERT_TRUE(finish(result));
    EXPECT_EQ(result->status, 0);
    EXPECT_FALSE(result->body);
    EXPECT_EQ(result->thread, std::this_thread::get_id());
    EXPECT_EQ(result->calls, 1);
}

// The query string must reach the server unchanged in the request target. Host must carry the
// port, because it is not 80.
TEST_F(HttpClientTest, PostsJsonWithOnlyTheNeededHeadersAndPassesTheAnswerThrough) {
    auto received = std::make_shared<Received>();
    LoopbackServer server(answer(201, R"({"agentToken":"t"})", received));
    auto result = post(client_, url(server.port(), "/api/support/agent/join?x=1"), R"({"sessionCode":"123456"})");
    ASSERT_TRUE(finish(result));
    EXPECT_EQ(result->status, 201);
    ASSERT_TRUE(result->body);
    EXPECT_EQ(*result->body, R"({"agentToken":"t"})");

    std::lock_guard guard(received->lock);
    EXPECT_EQ(received->method, "POST");
    EXPECT_EQ(received->target, "/api/support/agent/join?x=1");
    EXPECT_EQ(received->body, R"({"sessionCode":"123456"})");
    EXPECT_EQ(received->headers["Content-Type"], "application/json");
    EXPECT_EQ(received->headers["Host"], "127.0.0.1:" + std::to_string(server.port()));
    // No cookies, no user agent, nothing of ours beyond the body's type.
    EXPECT_EQ(received->headerNames, (std::set<std::string>{"Host", "Content-Type", "Content-Length"}));
}

// A non-2xx status is still an answer, not a failure: the 404 body, non-ASCII UTF-8 included,
// comes through byte for byte.
TEST_F(HttpClientTest, ErrorStatusesComeWithTheirBodies) {
    LoopbackServer server(answer(404, R"({"error":"Mã không đúng"})"));
    auto result = post(client_, url(server.port()));
    ASSERT_TRUE(finish(result));
    EXPECT_EQ(result->status, 404);
    ASSERT_TRUE(result->body);
    EXPECT_EQ(*result->body, R"({"error":"Mã không đúng"})");
}

// Only the status is checked here; whether an empty body arrives as an empty string or as nothing
// is left open.
TEST_F(HttpClientTest, AnEmptyAnswerStillHasItsStatus) {
    LoopbackServer server(answer(204, ""));
    auto result = post(client_, url(server.port()));
    ASSERT_TRUE(finish(result));
    EXPECT_EQ(result->status, 204);
}

// Sends a 103 head and the real 200 in one write. The client must read past the 1xx head and
// report the final status with its 2-byte body.
TEST_F(HttpClientTest, InterimAnswersAreSkipped) {
    LoopbackServer server([](Socket& socket) {
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request);
        const std::string answers =
            "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
        boost::asio::write(socket, boost::asio::buffer(answers));
    });
    auto result = post(client_, url(server.port()));
    ASSERT_TRUE(finish(result));
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body.value_or(""), "{}");
}

// The server reads the request and then shuts the socket both ways. The client meets end of stream
// before any status line, and that counts as failure.
TEST_F(HttpClientTest, ServerClosingWithoutAnswerGivesZero) {
    LoopbackServer server([](Socket& socket) {
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request);
        socket.shutdown(Socket::shutdown_both);
    });
    auto result = post(client_, url(server.port()));
    ASSERT_TRUE(finish(result));
    EXPECT_EQ(result->status, 0);
    EXPECT_FALSE(result->body);
}

// Takes the default Limits, so the test follows maxResponseBodyBytes if it changes. limit + 1
// bytes must fail with 0 and no body, while exactly limit bytes must pass, so the bound is
// inclusive.
TEST_F(HttpClientTest, AnswerOverTheSizeLimitGivesZero) {
    const std::size_t limit = BeastHttpClient::Limits{}.maxResponseBodyBytes;
    LoopbackServer server(answer(200, std::string(limit + 1, 'x')));
    auto result = post(client_, url(server.port()));
    ASSERT_TRUE(finish(result));
    EXPECT_EQ(result->status, 0);
    EXPECT_FALSE(result->body);

    LoopbackServer fits(answer(200, std::string(limit, 'x')));
    auto whole = post(client_, url(fits.port()));
    ASSERT_TRUE(finish(whole));
    EXPECT_EQ(whole->status, 200);
    ASSERT_TRUE(whole->body);
    EXPECT_EQ(whole->body->size(), limit);
}

TEST_F(HttpClientTest, SilentServerTimesOutAfterTheIdleLimit) {
    // Declared before the server, so it is destroyed after the server whose handler holds a
    // reference to it.
    Gate release;
    LoopbackServer server([&release](Socket& socket) {
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request);
        release.wait();
    });
    // The Limits field order (overall first, idle second) follows from the two timing tests. Here
    // the server goes silent after reading, so only the 300 ms idle limit can end the wait well
    // under 5 s.
    BeastHttpClient client(network_, queue_, {std::chrono::seconds(30), std::chrono::milliseconds(300)});
    const auto started = std::chrono::steady_clock::now();
    auto result = post(client, url(server.port()));
    ASSERT_TRUE(finish(result, std::chrono::seconds(10)));
    // Opened only after the client has given up, so the silence lasts as long as the client waits;
    // it then lets the handler return.
    release.open();
    EXPECT_EQ(result->status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Overall 600 ms and idle 5 s. A header value that grows by one byte every 50 ms is never idle, so
// only the overall limit can end it before 4 s.
TEST_F(HttpClientTest, TricklingServerStillEndsAtTheOverallLimit) {
    std::atomic<bool> stop{false};
    LoopbackServer server([&stop](Socket& socket) {
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request);
        // The header line is never ended, so the client can never finish parsing the head.
        const std::string head = "HTTP/1.1 200 OK\r\nX-Slow: ";
        boost::asio::write(socket, boost::asio::buffer(head));
        while (!stop) {  // one byte at a time keeps the idle limit from firing
            boost::asio::write(socket, boost::asio::buffer("a", 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    BeastHttpClient client(network_, queue_, {std::chrono::milliseconds(600), std::chrono::seconds(5)});
    const auto started = std::chrono::steady_clock::now();
    auto result = post(client, url(server.port()));
    ASSERT_TRUE(finish(result, std::chrono::seconds(10)));
    // Set after the client has finished; until then the handler's loop keeps the trickle going.
    stop = true;
    EXPECT_EQ(result->status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

// A chunk header is not a header: the header limit does not cover it, so only the bound on what waits in
// the read buffer keeps an endless one from growing memory until the overall limit.
TEST_F(HttpClientTest, AnEndlessChunkHeaderFailsAtOnceNotAtTheOverallLimit) {
    LoopbackServer server([](Socket& socket) {
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request);
        // "1;a=" opens a chunk of size 1 whose extension never ends. The loop feeds it in 64 KiB
        // pieces until a write fails, which happens once the client stops reading and closes.
        const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;a=";
        boost::asio::write(socket, boost::asio::buffer(head));
        const std::string more(64 * 1024, 'b');
        boost::system::error_code ec;
        while (!ec) boost::asio::write(socket, boost::asio::buffer(more), ec);
    });
    // Both limits are 60 s, so neither timer can account for an end under 20 s.
    BeastHttpClient client(network_, queue_, {std::chrono::seconds(60), std::chrono::seconds(60)});
    const auto started = std::chrono::steady_clock::now();
    auto result = post(client, url(server.port()));
    ASSERT_TRUE(finish(result, std::chrono::seconds(30)));
    EXPECT_EQ(result->status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(HttpClientTest, UnusableUrlReportsZeroLaterNotDuringPost) {
    // Covers a wrong scheme, no scheme, and a space in the host. post() must not call back while
    // it is running: done is still false when it returns, and only the pumped queue delivers the
    // 0.
    for (const char* bad : {"ftp://example.com/", "not a url", "http://exa mple.com/"}) {
        auto result = post(client_, bad);
        EXPECT_FALSE(result->done) << bad;
        ASSERT_TRUE(finish(result)) << bad;
        EXPECT_EQ(result->status, 0);
        EXPECT_FALSE(result->body);
    }
}

TEST_F(HttpClientTest, PostFromAnotherThreadStillReportsOnTheMainThread) {
    LoopbackServer server(answer(200, "{}"));
    std::shared_ptr<Result> result;
    // post() runs on a second thread that is joined before the wait. The callback must still run
    // where the queue is pumped, on the test thread, not on the thread that posted.
    std::thread other([&] { result = post(client_, url(server.port())); });
    other.join();
    ASSERT_TRUE(finish(result));
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->thread, std::this_thread::get_id());
}

TEST(HttpClientQt, DoneRunsOnTheQtMainThread) {
    static int argc = 1;
    static char name[] = "net_tests";
    static char* argv[] = {name, nullptr};
    // Static, so a process gets one QCoreApplication even if the test runs more than once. argc
    // and argv are static because QCoreApplication needs them to stay valid for its lifetime.
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;

    LoopbackServer server(answer(200, R"({"ok":true})"));
    auto network = std::make_shared<NetworkThread>();
    // A real QtMainQueue replaces ManualQueue, so delivery goes through Qt. The thread check
    // compares QThreads instead of std thread ids.
    auto queue = std::make_shared<QtMainQueue>();
    BeastHttpClient client(network, queue);
    bool done = false;
    bool onMainThread = false;
    client.post("http://127.0.0.1:" + std::to_string(server.port()) + "/", "{}",
                [&](int status, std::optional<std::string> body) {
                    done = true;
                    onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
                    EXPECT_EQ(status, 200);
                    EXPECT_EQ(body.value_or(""), R"({"ok":true})");
                });
    ASSERT_TRUE(test::waitForQt([&] { return done; }));
    EXPECT_TRUE(onMainThread);
}

}  // namespace
}  // namespace ondrava
