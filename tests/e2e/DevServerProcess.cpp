/*
 * Runs the development server as a child process and talks HTTP to it for the tests. The
 * constructor starts the server on port 0 and reads its standard output line by line until the
 * console announcement gives the port and key. If no announcement arrives within ten seconds,
 * port_ stays 0 and running() reports false. get and post both go through request, which makes one
 * blocking exchange on its own io_context with the key as a bearer token. The destructor asks the
 * process to stop and falls back to killing it.
 */
#include "e2e/DevServerProcess.h"

#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "agent_core/json/Json.h"

namespace ondrava::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto startTimeout = std::chrono::seconds(10);
constexpr auto requestTimeout = std::chrono::seconds(10);
// The server prints its console's address, "console: http://127.0.0.1:PORT/#key=KEY", once at start.
const std::string announcement = "console: http://127.0.0.1:";
const std::string keyMark = "/#key=";

}  // namespace

DevServerProcess::DevServerProcess() : process_(std::make_unique<QProcess>()) {
    // Only standard output is read below; the error channel goes straight to the test's own
    // stderr, so its lines never mix with the announcement.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QStringLiteral(ONDRAVA_DEVSERVER), {"--host", "127.0.0.1", "--port", "0", "--quiet"});
    // A server that fails to start leaves port_ at 0.
    if (!process_->waitForStarted(static_cast<int>(std::chrono::milliseconds(startTimeout).count()))) return;
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    std::string output;
    // The loop ends early if the process exits; lines that are not the announcement are skipped.
    while (std::chrono::steady_clock::now() < deadline && process_->state() == QProcess::Running) {
        if (!process_->canReadLine()) {
            process_->waitForReadyRead(100);
            continue;
        }
        output = process_->readLine().trimmed().toStdString();
        if (!output.starts_with(announcement)) continue;
        const auto mark = output.find(keyMark);
        if (mark == std::string::npos) continue;
        key_ = output.substr(mark + keyMark.size());
        port_ = static_cast<unsigned short>(std::stoi(output.substr(announcement.size())));
        return;
    }
}

DevServerProcess::~DevServerProcess() {
    if (process_->state() == QProcess::NotRunning) return;
    // The process first gets a request to stop and five seconds to exit, then a hard kill, so a
    // hung server does not outlive the object.
    process_->terminate();
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

void DevServerProcess::kill() {
    if (process_->state() == QProcess::NotRunning) return;
    process_->kill();
    process_->waitForFinished(5000);
}

std::string DevServerProcess::apiBase() const { return "http://127.0.0.1:" + std::to_string(port_); }

DevServerProcess::Reply DevServerProcess::get(const std::string& target) const { return request(false, target, ""); }

DevServerProcess::Reply DevServerProcess::post(const std::string& target, const std::string& body) const {
    return request(true, target, body);
}

DevServerProcess::Reply DevServerProcess::request(bool post, const std::string& target,
                                                  const std::string& body) const {
    asio::io_context io;
    beast::tcp_stream stream(io);
    // The request uses HTTP/1.1, and the key goes on every request, GET included.
    http::request<http::string_body> req(post ? http::verb::post : http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::authorization, "Bearer " + key_);
    if (post) {
        req.set(http::field::content_type, "application/json");
        req.body() = body;
        // prepare_payload sets Content-Length to match the JSON body.
        req.prepare_payload();
    }
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    Reply reply;
    // A single deadline bounds the connect, write and read together.
    stream.expires_after(requestTimeout);
    // The three steps are chained in completion handlers. Any error returns without touching
    // reply, so status stays 0 and body stays empty. io.run() returns once the chain has ended
    // either way, which makes the call blocking.
    stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_),
                         [&](beast::error_code ec) {
                             if (ec) return;
                             http::async_write(stream, req, [&](beast::error_code wec, std::size_t) {
                                 if (wec) return;
                                 http::async_read(stream, buffer, res, [&](beast::error_code rec, std::size_t) {
                                     if (rec) return;
                                     reply.status = static_cast<int>(res.result_int());
                                     // The body is parsed before it is moved into text; swapping
                                     // these two lines would parse an emptied string. body stays
                                     // empty when the response is not a JSON object.
                                     reply.body = Json::object(res.body());
                                     reply.text = std::move(res.body());
                                 });
                             });
                         });
    io.run();
    return reply;
}

}  // namespace ondrava::test
