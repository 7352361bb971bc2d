/*
 * Sends one HTTP POST per call on the network thread: post() parses the URL and posts a task that
 * builds a Request, and the Request chains resolve, connect, an optional TLS handshake, write and
 * read through handlers that each hold a shared_ptr to it. A single timer enforces both the
 * overall and the idle deadline. Every handler returns at once when finished_ is set, and
 * complete() is the one exit: it closes the connection and posts done to the main queue with the
 * status and body, or 0 and no body.
 */
#include "platform/net/BeastHttpClient.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "platform/net/Tls.h"
#include "platform/net/Url.h"

namespace ondrava {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Caps the response header the parser accepts; a larger header makes the read fail, which is
// reported as status 0.
constexpr std::size_t maxHeaderBytes = 64 * 1024;
// What waits in the read buffer is never more than an unfinished header or chunk header plus one read; the
// parser's header limit does not cover chunk headers, so this bound is what stops an endless one.
constexpr std::size_t maxBufferedBytes = 2 * maxHeaderBytes;

// One request, from resolving to the answer; lives on the network thread, kept alive by its handlers.
class Request : public std::enable_shared_from_this<Request> {
public:
    // Exactly one of plain_ and secure_ is engaged, chosen by the URL scheme; lowest() and
    // withStream() rely on that.
    Request(NetworkThread& network, std::shared_ptr<MainQueue> mainQueue, BeastHttpClient::Limits limits,
            EndpointUrl url, std::string body, HttpClient::Done done)
        : context_(network.context()),
          mainQueue_(std::move(mainQueue)),
          limits_(limits),
          url_(std::move(url)),
          done_(std::move(done)),
          resolver_(context_),
          timer_(context_) {
        if (url_.tls) {
            secure_.emplace(context_, network.tls());
        } else {
            plain_.emplace(context_);
        }
        request_.method(http::verb::post);
        request_.target(url_.target);
        request_.version(11);
        request_.set(http::field::host, url_.hostHeader);
        request_.set(http::field::content_type, "application/json");
        request_.body() = std::move(body);
        // Sets Content-Length from the moved-in body, so it must come after the body is assigned.
        request_.prepare_payload();
        newParser();
    }

    // Must be called on a shared_ptr-owned object, since every handler captures
    // shared_from_this(); both deadlines are measured from here, on the network thread.
    void start() {
        const auto now = Clock::now();
        deadline_ = now + limits_.total;
        lastProgress_ = now;
        watch();
        resolver_.async_resolve(url_.host, url_.port,
                                [self = shared_from_this()](error_code ec, tcp::resolver::results_type results) {
                                    self->resolved(ec, std::move(results));
                                });
    }

private:
    beast::tcp_stream& lowest() { return secure_ ? beast::get_lowest_layer(*secure_) : *plain_; }

    template <typename F>
    void withStream(F&& f) {
        if (secure_) {
            f(*secure_);
        } else {
            f(*plain_);
        }
    }

    void progress() { lastProgress_ = Clock::now(); }

    void newParser() {
        parser_.emplace();
        parser_->header_limit(maxHeaderBytes);
        parser_->body_limit(limits_.maxResponseBodyBytes);
    }

    // One timer watches both limits: it wakes at the earlier of the overall deadline and the idle deadline.
    void watch() {
        // With total 60 s and idle 15 s, progress at 50 s gives min(60 s, 65 s) = 60 s, so the
        // overall limit wins.
        const auto due = std::min(deadline_, lastProgress_ + limits_.idle);
        timer_.expires_at(due);
        timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || self->finished_) return;
            const auto now = Clock::now();
            // The wait was armed with an older lastProgress_; if progress came since, neither
            // limit has passed yet and the timer is re-armed for the later time.
            if (now >= self->deadline_ || now >= self->lastProgress_ + self->limits_.idle) {
                self->fail();
            } else {
                self->watch();
            }
        });
    }

    void resolved(error_code ec, tcp::resolver::results_type results) {
        if (finished_) return;
        if (ec) return fail();
        progress();
        lowest().async_connect(results, [self = shared_from_this()](error_code ec2, const tcp::endpoint&) {
            self->connected(ec2);
        });
    }

    void connected(error_code ec) {
        if (finished_) return;
        if (ec) return fail();
        progress();
        if (secure_) {
            // A failure while preparing TLS on the native handle ends the request before any
            // handshake starts.
            if (!prepareTlsConnection(secure_->native_handle(), url_.host)) return fail();
            secure_->async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](error_code ec2) {
                if (self->finished_) return;
                if (ec2) return self->fail();  // includes a certificate or host name that does not verify
                self->progress();
                self->write();
            });
        } else {
            write();
        }
    }

    void write() {
        withStream([this](auto& stream) {
            http::async_write(stream, request_, [self = shared_from_this()](error_code ec, std::size_t) {
                if (self->finished_) return;
                if (ec) return self->fail();
                self->progress();
                self->read();
            });
        });
    }

    void read() {
        withStream([this](auto& stream) {
            http::async_read_some(stream, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
                if (self->finished_) return;
                if (ec) return self->fail();
                self->progress();
                // async_read_some may return before a full message has been parsed, so reading
                // loops until the parser reports done.
                if (!self->parser_->is_done()) return self->read();
                auto& response = self->parser_->get();
                const int status = response.result_int();
                if (status >= 100 && status < 200) {  // an interim answer (103 Early Hints, say): the real one follows
                    // A finished parser cannot be reused; bytes of the real answer already in
                    // buffer_ stay there for the new parser.
                    self->newParser();
                    return self->read();
                }
                self->complete(status, std::move(response.body()));
            });
        });
    }

    void fail() { complete(0, std::nullopt); }

    // Idempotent: whichever of a timeout, an error or the answer arrives first wins, and later
    // calls return here.
    void complete(int status, std::optional<std::string> body) {
        if (finished_) return;
        finished_ = true;
        error_code ignored;
        // Cancelling makes pending handlers run with an error, and they then stop on finished_.
        timer_.cancel();
        resolver_.cancel();
        // Shutdown errors are ignored; the request is over either way.
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
        // done_ is moved out, so the callback can run at most once and always runs on the main
        // thread.
        mainQueue_->post([done = std::move(done_), status, body = std::move(body)]() mutable {
            if (done) done(status, std::move(body));
        });
    }

    asio::io_context& context_;
    std::shared_ptr<MainQueue> mainQueue_;
    BeastHttpClient::Limits limits_;
    EndpointUrl url_;
    HttpClient::Done done_;
    tcp::resolver resolver_;
    asio::steady_timer timer_;
    std::optional<beast::tcp_stream> plain_;
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure_;
    http::request<http::string_body> request_;
    // The buffer's maximum size makes a read fail instead of growing without bound.
    beast::flat_buffer buffer_{maxBufferedBytes};
    std::optional<http::response_parser<http::string_body>> parser_;
    Clock::time_point deadline_{};
    Clock::time_point lastProgress_{};
    bool finished_ = false;
};

}  // namespace

// Delegates with the default limits.
BeastHttpClient::BeastHttpClient(std::shared_ptr<NetworkThread> network, std::shared_ptr<MainQueue> mainQueue)
    : BeastHttpClient(std::move(network), std::move(mainQueue), Limits{}) {}

BeastHttpClient::BeastHttpClient(std::shared_ptr<NetworkThread> network, std::shared_ptr<MainQueue> mainQueue,
                                 Limits limits)
    : network_(std::move(network)), mainQueue_(std::move(mainQueue)), limits_(limits) {}

void BeastHttpClient::post(const std::string& url, std::string body, Done done) {
    auto endpoint = parseEndpointUrl(url, UrlKind::http);
    // An unparsable or non-http URL is still reported through the main queue, so done never runs
    // inside post().
    if (!endpoint) {
        mainQueue_->post([done = std::move(done)] {
            if (done) done(0, std::nullopt);
        });
        return;
    }
    // The raw pointer is enough: the task only runs while the network thread runs.
    asio::post(network_->context(), [network = network_.get(), queue = mainQueue_, limits = limits_,
                                     endpoint = std::move(*endpoint), body = std::move(body),
                                     done = std::move(done)]() mutable {
        // Nothing holds the Request except its own pending handlers; it is destroyed after the
        // last one returns.
        std::make_shared<Request>(*network, std::move(queue), limits, std::move(endpoint), std::move(body),
                                  std::move(done))
            ->start();
    });
}

}  // namespace ondrava
