// The development server binary against a web page's and a stranger's requests that it refuses: a flood of
// requests that each claim and send a body of 16 MiB, all at once, without the console key and from
// another page's origin. Each is refused on its headers; the server's peak resident set stays flat.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "e2e/DevServerProcess.h"
#include "matrix/SessionUnderTest.h"

namespace ondrava::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The most the process has held resident since it started (VmHWM), in KiB.
long peakResidentKiB(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// One request sent whole, headers and body, while its answer is read as soon as it comes.
struct Flooder : std::enable_shared_from_this<Flooder> {
    Flooder(asio::io_context& context, std::string requestHead, const std::string& requestBody)
        : socket(context), head(std::move(requestHead)), body(requestBody) {}

    void start(const tcp::endpoint& server) {
        socket.async_connect(server, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            const std::vector<asio::const_buffer> request{asio::buffer(self->head), asio::buffer(self->body)};
            asio::async_write(self->socket, request, [self](beast::error_code, std::size_t n) { self->sent = n; });
            http::async_read(self->socket, self->buffer, self->answer, [self](beast::error_code ec2, std::size_t) {
                if (!ec2) self->status = self->answer.result_int();
            });
        });
    }

    tcp::socket socket;
    std::string head;
    const std::string& body;
    beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    std::size_t sent = 0;
    int status = 0;
};

TEST(HostileClient, RequestsRefusedOnTheirHeadersLeaveTheServersMemoryFlatHoweverLargeTheirBodies) {
    ensureQtApplication();
    DevServerProcess server;
    ASSERT_TRUE(server.running());
    constexpr int requests = 100;
    const std::string body(16 * 1024 * 1024, 'x');
    const std::string head = "POST /control/sessions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                             "\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    const long peakBefore = peakResidentKiB(server.pid());
    ASSERT_GT(peakBefore, 0);

    asio::io_context context;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.port());
    std::vector<std::shared_ptr<Flooder>> flood;
    for (int i = 0; i < requests; ++i) {
        flood.push_back(std::make_shared<Flooder>(context, head, body));
        flood.back()->start(endpoint);
    }
    context.run_for(std::chrono::seconds(60));  // ends as soon as every request is answered and its sending over

    int refused = 0;
    std::size_t sent = 0;
    for (const auto& request : flood) {
        refused += request->status == 403 ? 1 : 0;
        sent += request->sent;
    }
    const long grown = peakResidentKiB(server.pid()) - peakBefore;
    std::printf("[matrix] dev server, %d refused requests of 16 MiB at once: %d answered 403, %zu MiB sent before "
                "the connections closed, peak resident set %ld -> %ld KiB (%+ld KiB)\n",
                requests, refused, sent / (1024 * 1024), peakBefore, peakBefore + grown, grown);
    EXPECT_EQ(refused, requests);
    // A request's body held whole would be 16 MiB; all of them at once, 1.6 GB.
    EXPECT_LT(grown, 16 * 1024);
    EXPECT_EQ(server.get("/control/health").status, 200);
}

}  // namespace
}  // namespace ondrava::test
