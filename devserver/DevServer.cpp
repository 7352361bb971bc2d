/*
 * Runs the development server on one background thread with a single-threaded io_context. start
 * checks the options, binds a loopback acceptor, makes the console key and request guard, then
 * starts the thread that runs every handler. Each accepted socket becomes an HttpConnection that
 * reads a request header and admits or refuses it before reading any body. It then answers through
 * ServerState::handle and loops for keep-alive, or hands its stream to the staff hub or to an
 * AgentConnection. Every connection holds a ticket, and the tickets' shared count caps open
 * connections.
 */
#include "devserver/DevServer.h"

#include <array>
#include <atomic>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "devserver/AgentConnection.h"
#include "devserver/Log.h"
#include "devserver/Random.h"
#include "devserver/RequestAdmission.h"
#include "devserver/ServerState.h"
#include "devserver/StaffHub.h"

namespace ondrava::devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Sockets accepted while this many tickets are held are closed at once, with no reply.
constexpr std::size_t maxConnections = 512;
// Time allowed for a request's header, any 100 Continue and the body together, and then again for
// writing the reply.
constexpr auto requestTimeout = std::chrono::seconds(30);
// The most bytes read and thrown away while closing gracefully before the connection is cut.
constexpr std::size_t maxDrainBytes = 1024 * 1024;

}  // namespace

struct DevServer::Impl {
    explicit Impl(DevServerOptions o) : options(std::move(o)), log(options.log), state(log) {}

    // Concurrency hint 1: every handler runs on the one thread that start creates.
    asio::io_context context{1};
    DevServerOptions options;
    Log log;
    // state and staff take references to members declared before them, so this declaration order
    // is the construction order they need.
    ServerState state;
    StaffHub staff{state};
    std::optional<tcp::acceptor> acceptor;
    // Shared, so that each ticket's deleter keeps the counter alive through its own copy even
    // after Impl is gone.
    std::shared_ptr<std::atomic<std::size_t>> live = std::make_shared<std::atomic<std::size_t>>(0);
    unsigned short boundPort = 0;
    std::string key;
    std::optional<RequestGuard> guard;
    std::thread thread;

    // A token held by every open connection; the count goes down when the last holder lets go.
    std::shared_ptr<void> ticket() {
        // The returned shared_ptr owns no object; its deleter only decrements the count, once,
        // when the last copy of that ticket is released.
        ++*live;
        return std::shared_ptr<void>(nullptr, [live = live](void*) { --*live; });
    }

    void acceptNext();
};

namespace {

// One HTTP connection: requests one after another (keep-alive), or an upgrade to an agent WebSocket.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(tcp::socket socket, ServerState& state, StaffHub& staff, const RequestGuard& guard, Log& log,
                   std::shared_ptr<void> ticket)
        : stream_(std::move(socket)),
          state_(state),
          staff_(staff),
          guard_(guard),
          log_(log),
          ticket_(std::move(ticket)) {}

    void start() { readHeader(); }

private:
    void readHeader() {
        // A fresh parser for each request; the buffer carries over between keep-alive requests and
        // may already hold bytes read past the previous one.
        parser_.emplace();
        parser_->header_limit(maxRequestHeaderBytes);
        parser_->body_limit(maxControlBodyBytes);  // lowered once the target is known
        stream_.expires_after(requestTimeout);
        http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
            self->headerRead(ec);
        });
    }

    // Admission is decided here, on the request line and headers: a refused request is answered at once and
    // its body never read, however large it claims to be.
    void headerRead(error_code ec) {
        // A header that is too large gets 431, a declared body over the control limit gets 413,
        // and any other error closes without a reply.
        if (ec == http::error::header_limit) return refuse(431, "request header too large");
        if (ec == http::error::body_limit) return refuse(413, "request body too large");
        if (ec) return closeNow();
        // admitRequest decides from the parsed header, whether the peer is loopback, and the
        // guard; a Refusal carries the status and message to answer with.
        auto admitted = admitRequest(parser_->get(), fromLoopback(), guard_);
        if (const auto* refusal = std::get_if<Refusal>(&admitted)) return refuse(refusal->status, refusal->message);
        admitted_ = std::move(std::get<AdmittedRequest>(admitted));
        const auto target = parser_->get().target();
        // The body limit depends on the target: a Content-Length over it is refused now, and a
        // body without one is held to it by the parser as it is read.
        const std::size_t limit = bodyLimit(std::string_view(target.data(), target.size()));
        if (parser_->content_length().value_or(0) > limit) return refuse(413, "request body too large");
        parser_->body_limit(limit);
        // 100 Continue is sent only after admission, so a refused client is never invited to send
        // its body.
        if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
            // The client waits for this before it sends the body.
            interim_ = {http::status::continue_, 11};
            http::async_write(stream_, interim_, [self = shared_from_this()](error_code ec2, std::size_t) {
                if (ec2) return self->closeNow();
                self->readBody();
            });
            return;
        }
        readBody();
    }

    void readBody() {
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
            self->requestRead(ec);
        });
    }

    void requestRead(error_code ec) {
        if (ec == http::error::body_limit) return refuse(413, "request body too large");
        if (ec) return closeNow();
        auto& request = parser_->get();
        // admitted_ was set in headerRead; isUpgrade marks a WebSocket upgrade admitted there.
        auto& [view, isUpgrade] = *admitted_;
        if (isUpgrade) return upgrade(view);
        // The body is moved out of the parser into the view before the state handles it.
        view.body = std::move(request.body());
        // Keep-alive follows the request; respond then reads the next request or closes.
        respond(state_.handle(view), request.keep_alive());
    }

    void upgrade(const HttpRequestView& view) {
        if (view.path == "/control/staff") {
            // The new owner keeps the socket open for as long as the WebSocket lasts, so the HTTP
            // timeout is cleared first.
            stream_.expires_never();
            // The stream, the parsed request and the ticket all move to the staff hub, which keeps
            // the ticket counted while it holds it.
            staff_.accept(std::move(stream_), parser_->release(), std::move(ticket_));
            return;
        }
        if (view.path != "/api/support/agent/ws") return refuse(404, "not found");
        const auto token = view.query.find("token");
        // A missing token is passed as an empty view; admit accepts with status 0 and gives the
        // agent's id.
        const auto admission = state_.admit(token == view.query.end() ? std::string_view{} : token->second);
        if (admission.status != 0) {
            log_.line("agent WebSocket refused with HTTP " + std::to_string(admission.status));
            // 401 and 403 get their own messages; any other refusal status is reported as
            // "expired".
            return refuse(admission.status, admission.status == 401   ? "unauthorized"
                                            : admission.status == 403 ? "forbidden"
                                                                      : "expired");
        }
        stream_.expires_never();
        auto connection = std::make_shared<AgentConnection>(std::move(stream_), state_, admission.agentId,
                                                            std::move(ticket_));
        // The link is attached before the handshake finishes; messages sent to it meanwhile wait
        // for accept to complete.
        state_.attach(admission.agentId, connection);
        connection->accept(parser_->release());
    }

    bool fromLoopback() {
        error_code ec;
        const auto peer = stream_.socket().remote_endpoint(ec);
        // An error reading the peer's address counts as not loopback.
        return !ec && peer.address().is_loopback();
    }

    void refuse(int status, std::string_view message) {
        // A refusal always closes the connection after the reply.
        respond({status, write(json{{"error", message}}), "application/json"}, false);
    }

    void respond(const HttpReply& reply, bool keepAlive) {
        // response_ is a member reused for each reply, so that it stays alive during the write.
        response_ = {};
        response_.version(11);
        response_.result(static_cast<unsigned>(reply.status));
        response_.set(http::field::content_type, reply.contentType);
        response_.set(http::field::cache_control, "no-store");
        // Nothing here may be framed, sniffed into another type or loaded from elsewhere.
        response_.set("X-Content-Type-Options", "nosniff");
        response_.set("Referrer-Policy", "no-referrer");
        response_.set("Content-Security-Policy",
                      "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'; base-uri 'none'; "
                      "form-action 'none'");
        response_.keep_alive(keepAlive);
        response_.body() = reply.body;
        // Sets Content-Length from the body.
        response_.prepare_payload();
        stream_.expires_after(requestTimeout);
        http::async_write(stream_, response_, [self = shared_from_this(), keepAlive](error_code ec, std::size_t) {
            if (ec) return self->closeNow();
            if (!keepAlive) return self->closeGracefully();
            self->readHeader();
        });
    }

    // Stops sending, then reads and discards what the client still sends (a body we refused, say) for a
    // short while, so that closing does not reset the connection before the client has read our answer.
    void closeGracefully() {
        error_code ignored;
        // A half-close: the client sees end of stream after our reply while we keep reading.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Draining ends after two seconds through the stream's timeout, or sooner past
        // maxDrainBytes.
        stream_.expires_after(std::chrono::seconds(2));
        drain();
    }

    void drain() {
        stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](error_code ec, std::size_t n) {
            self->drained_ += n;
            // Any error ends draining, including end of stream or the timeout; a client still
            // sending a refused 10 MB body is cut off after a little over 1 MB.
            if (ec || self->drained_ > maxDrainBytes) return self->closeNow();
            self->drain();
        });
    }

    void closeNow() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    ServerState& state_;
    StaffHub& staff_;
    const RequestGuard& guard_;
    Log& log_;
    std::shared_ptr<void> ticket_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<AdmittedRequest> admitted_;  // the request being read, once its headers admitted it
    http::response<http::string_body> response_;
    http::response<http::empty_body> interim_;
    // Scratch space for drained bytes, at most 16 KiB per read.
    std::array<char, 16 * 1024> discard_{};
    std::size_t drained_ = 0;
};

}  // namespace

void DevServer::Impl::acceptNext() {
    acceptor->async_accept([this](error_code ec, tcp::socket socket) {
        // An aborted accept or a closed acceptor ends the loop; any other error just goes on to
        // the next accept.
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
        if (!ec) {
            // Over the limit the socket is closed unread and no ticket is taken.
            if (live->load() >= maxConnections) {
                error_code ignored;
                socket.close(ignored);
            } else {
                // Frames are relayed as they come: Nagle's rule would hold each one's last segment back
                // until the viewer acknowledged the rest, which may take a delayed acknowledgement's 40 ms.
                error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                std::make_shared<HttpConnection>(std::move(socket), state, staff, *guard, log, ticket())->start();
            }
        }
        acceptNext();
    });
}

std::optional<asio::ip::address> loopbackAddress(std::string_view host) {
    if (host == "localhost") return asio::ip::make_address("127.0.0.1");
    error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    if (ec || !address.is_loopback()) return std::nullopt;
    return address;
}

DevServer::DevServer(DevServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DevServer::~DevServer() { stop(); }

std::optional<std::string> DevServer::start() {
    // A second start is refused while an acceptor exists.
    if (impl_->acceptor) return "the server is already started";
    const auto address = loopbackAddress(impl_->options.host);
    if (!address) return "the development server listens on loopback addresses only";
    if (!randomGeneratorReady()) return "the random generator is not ready";
    // An empty key means one is generated after binding; a key that is given must pass
    // acceptableKey.
    if (!impl_->options.key.empty() && !RequestGuard::acceptableKey(impl_->options.key)) {
        return "the console key must be 16 to 128 of A-Z a-z 0-9 . _ ~ -";
    }
    const tcp::endpoint endpoint(*address, impl_->options.port);
    auto& acceptor = impl_->acceptor.emplace(impl_->context);
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the one before it succeeded; reuse_address lets a restarted server
    // bind a port still held in TIME_WAIT.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        // On failure the acceptor is reset, so start can be called again.
        impl_->acceptor.reset();
        return "cannot listen on " + impl_->options.host + ":" + std::to_string(impl_->options.port) + ": " +
               ec.message();
    }
    // With port 0 the system picks the port; boundPort holds the actual one, and the guard is
    // built with it.
    impl_->boundPort = acceptor.local_endpoint().port();
    impl_->key = impl_->options.key.empty() ? randomHex(16) : impl_->options.key;
    impl_->guard.emplace(impl_->boundPort, impl_->key);
    // The first accept is queued before the thread starts, so run has work and does not return at
    // once.
    impl_->acceptNext();
    impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
    return std::nullopt;
}

unsigned short DevServer::port() const { return impl_->boundPort; }

const std::string& DevServer::key() const { return impl_->key; }

std::string DevServer::consoleAddress() const {
    const std::string host = impl_->options.host == "localhost" ? std::string("127.0.0.1") : impl_->options.host;
    const bool ipv6 = host.find(':') != std::string::npos;
    // The key goes in the fragment, which browsers do not send to the server.
    return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(impl_->boundPort) + "/#key=" +
           impl_->key;
}

void DevServer::stop() {
    // Does nothing unless start created the thread, so a second stop, or the destructor after
    // stop, is harmless.
    if (!impl_->thread.joinable()) return;
    // Stopping the context makes run return so that the join can finish.
    impl_->context.stop();
    impl_->thread.join();
    error_code ignored;
    // The acceptor is closed only after the thread has been joined, so no handler runs while it
    // closes.
    if (impl_->acceptor) impl_->acceptor->close(ignored);
}

}  // namespace ondrava::devserver
