#include "net/LoopbackServer.h"

#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace ondrava::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Binding port 0 lets the kernel choose, so `port_` is read back after `listen()`. The accept
// thread starts last, once `port_` and the acceptor are ready.
LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)), acceptor_(context_) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// `stopping_` must be set before the shutdown, or the woken `accept()` error would only be skipped
// and the loop would block again. Threads are joined outside `lock_` because each one takes it to
// set `done`, so joining under the lock could wait forever.
LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept()
    acceptThread_.join();
    {
        std::lock_guard guard(lock_);
        for (auto& connection : connections_) {
            if (!connection.done) ::shutdown(connection.socket->native_handle(), SHUT_RDWR);
        }
    }
    for (auto& connection : connections_) connection.thread.join();
}

// A failed accept is skipped unless the server is stopping. `accepted_` counts only accepts that
// succeeded.
void LoopbackServer::acceptLoop() {
    for (;;) {
        auto socket = std::make_unique<Socket>(context_);
        boost::system::error_code ec;
        acceptor_.accept(*socket, ec);
        if (stopping_) return;
        if (ec) continue;
        ++accepted_;
        std::lock_guard guard(lock_);
        auto& connection = connections_.emplace_back();
        connection.socket = std::move(socket);
        // The thread keeps a reference to its entry in `connections_`, which must stay valid while
        // later connections are added.
        connection.thread = std::thread([this, &connection] {
            try {
                handler_(*connection.socket);
            } catch (const std::exception&) {
                // A handler's blocking call failed because the test ended the connection.
            }
            std::lock_guard doneGuard(lock_);
            connection.done = true;
        });
    }
}

// Notifies after the lock is released, so woken waiters do not block again on `lock_`.
void Gate::open() {
    {
        std::lock_guard guard(lock_);
        open_ = true;
    }
    changed_.notify_all();
}

// Returns true if the gate was open by the timeout. Since nothing closes it, a wait after `open()`
// returns true at once.
bool Gate::wait(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [this] { return open_; });
}

// Nothing listens on the returned port: the acceptor is closed when the function returns, so
// connecting to the port is expected to fail.
unsigned short closedPort() {
    asio::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// Sends one HTTP/1.1 request and reads one response. Any connect, write or read error returns a
// default `HttpResult`. A header given with an empty value removes it, so `{"Content-Type", ""}`
// drops the JSON content type set just above. Response bodies of up to 64 MiB are accepted. A
// header field that repeats keeps only its last value.
HttpResult httpRequest(unsigned short port, const std::string& method, const std::string& target,
                       const std::string& body, const std::map<std::string, std::string>& headers) {
    asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return {};
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    for (const auto& [name, value] : headers) {
        if (value.empty()) {
            request.erase(name);
        } else {
            request.set(name, value);
        }
    }
    request.body() = body;
    request.prepare_payload();
    http::write(socket, request, ec);
    if (ec) return {};
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(socket, buffer, parser, ec);
    if (ec) return {};
    HttpResult result;
    result.status = parser.get().result_int();
    result.body = parser.get().body();
    for (const auto& field : parser.get()) {
        result.headers[std::string(field.name_string())] = std::string(field.value());
    }
    return result;
}

}  // namespace ondrava::test
