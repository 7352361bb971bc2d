#include "platform/net/BeastAgentSocket.h"

#include <deque>
#include <optional>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "app/base/FrameStamps.h"
#include "app/base/InboundBacklog.h"
#include "platform/net/Tls.h"
#include "platform/net/Url.h"

namespace ondrava {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Everything that touches the connection, on the network thread only. It reports to the socket through
// MainQueue tasks that hold the socket weakly, and it releases each binary message's place in InFlight when
// that message's send completes, succeeds or not (or is discarded unsent). Each received message carries
// its share of the inbound backlog to the main thread; reading waits while the backlog is full.
class BeastAgentSocket::Link : public std::enable_shared_from_this<BeastAgentSocket::Link> {
public:
    Link(const std::shared_ptr<NetworkThread>& network, std::shared_ptr<MainQueue> mainQueue,
         std::weak_ptr<BeastAgentSocket> owner, std::shared_ptr<InFlight> inFlight, Limits limits)
        : network_(*network),
          mainQueue_(std::move(mainQueue)),
          owner_(std::move(owner)),
          inFlight_(std::move(inFlight)),
          limits_(limits),
          resolver_(network->context()),
          timer_(network->context()),
          thread_(network) {}

    // The HTTP status of the handshake's answer once one arrived (101 when it succeeded), else 0. Any thread.
    int handshakeStatus() const { return handshakeStatus_.load(); }

    void start(EndpointUrl url) {
        if (state_ != State::idle) return;
        state_ = State::connecting;
        url_ = std::move(url);
        backlog_.emplace(maxWaitingForMainThreadBytes, readOnAtWaitingBytes,
                         [thread = thread_, link = weak_from_this()] {
                             // The main thread has caught up: the network thread reads on.
                             if (const auto network = thread.lock()) {
                                 asio::post(network->context(), [link] {
                                     if (auto self = link.lock()) self->readOn();
                                 });
                             }
                         });
        if (url_.tls) {
            secure_.emplace(network_.context(), network_.tls());
            configure(*secure_);
        } else {
            plain_.emplace(network_.context());
            configure(*plain_);
        }
        timer_.expires_after(limits_.handshake);
        timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec && self->state_ == State::connecting) self->ended();
        });
        resolver_.async_resolve(url_.host, url_.port,
                                [self = shared_from_this()](error_code ec, tcp::resolver::results_type results) {
                                    self->resolved(ec, std::move(results));
                                });
    }

    void enqueue(bool binary, std::string data) {
        if (state_ == State::closing || state_ == State::dead) {
            if (binary) release();
            return;
        }
        if (!binary) {
            if (data.size() > limits_.maxQueuedTextBytes - queuedTextBytes_) return;  // dropped, never reported
            queuedTextBytes_ += data.size();
        }
        queue_.push_back({binary, std::move(data)});
        if (state_ == State::open && !writing_) writeNext();
    }

    // The owner closes: close code 1000, a bounded wait for the closing handshake, then the TCP connection.
    void closeNormally() {
        if (state_ == State::connecting || state_ == State::idle) {
            abort();
            return;
        }
        if (state_ != State::open) return;
        state_ = State::closing;
        reported_ = true;  // the owner has finished already
        discardQueued();
        timer_.expires_after(limits_.closeGrace);
        timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->abort();
        });
        withStream([this](auto& ws) {
            ws.async_close(websocket::close_code::normal, [self = shared_from_this()](error_code) {
                self->abort();
            });
        });
    }

    // The socket is gone. A closing handshake in progress finishes on its own (bounded by its grace
    // timer), so the server still receives the close code; anything else ends now.
    void released() {
        if (state_ == State::closing) return;
        abort();
    }

    // Tears everything down without reporting (the owner has finished, or is gone).
    void abort() {
        reported_ = true;
        tearDown();
    }

private:
    enum class State { idle, connecting, open, closing, dead };
    static constexpr std::size_t readChunkBytes = 64 * 1024;
    static constexpr std::size_t maxUnsentBytes = 16 * 1024;
    struct Outgoing {
        bool binary;
        std::string data;
    };

    template <typename Ws>
    void configure(Ws& ws) {
        // The size limit is enforced by read() as the message arrives: Beast's own limit would wait for the
        // server's side of the closing handshake before reporting, which a stalled server never sends.
        ws.read_message_max(0);
        ws.write_buffer_bytes(64 * 1024);
        // No headers of ours: not even the library's User-Agent.
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    }

    template <typename F>
    void withStream(F&& f) {
        if (secure_) {
            f(*secure_);
        } else if (plain_) {
            f(*plain_);
        }
    }

    beast::tcp_stream* lowest() {
        if (secure_) return &beast::get_lowest_layer(*secure_);
        if (plain_) return &beast::get_lowest_layer(*plain_);
        return nullptr;
    }

    void resolved(error_code ec, tcp::resolver::results_type results) {
        if (state_ != State::connecting) return;
        if (ec) return ended();
        lowest()->async_connect(results, [self = shared_from_this()](error_code ec2, const tcp::endpoint&) {
            self->connected(ec2);
        });
    }

    void connected(error_code ec) {
        if (state_ != State::connecting) return;
        if (ec) return ended();
        keepUnsentBytesFew();
        sendSmallSegmentsAtOnce();
        if (secure_) {
            auto& tlsStream = secure_->next_layer();
            if (!prepareTlsConnection(tlsStream.native_handle(), url_.host)) return ended();
            tlsStream.async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](error_code ec2) {
                if (self->state_ != State::connecting) return;
                if (ec2) return self->ended();  // a certificate or host name that does not verify ends here
                self->upgrade();
            });
        } else {
            upgrade();
        }
    }

    // A send completes once the kernel has taken the message, and Linux grows a connection's send buffer to
    // megabytes: on a slow link it would queue many seconds of frames behind the two in flight, each
    // already old when it arrives. Keeping the bytes the kernel has not yet sent to a few kilobytes makes a
    // completed send mean the message is on its way, so that further frames are refused and skipped.
    void keepUnsentBytesFew() {
#ifdef TCP_NOTSENT_LOWAT
        error_code ignored;
        lowest()->socket().set_option(
            asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>(static_cast<int>(maxUnsentBytes)),
            ignored);
#endif
    }

    // A frame leaves in 64 KiB writes, each ending in a segment shorter than the largest. Nagle's rule holds
    // such a segment back until everything before it was acknowledged, and a receiver that delays its
    // acknowledgement (40 ms and more on Linux) then holds the frame's end back as long.
    void sendSmallSegmentsAtOnce() {
        error_code ignored;
        lowest()->socket().set_option(tcp::no_delay(true), ignored);
    }

    void upgrade() {
        withStream([this](auto& ws) {
            ws.async_handshake(response_, url_.hostHeader, url_.target, [self = shared_from_this()](error_code ec) {
                self->upgraded(ec);
            });
        });
    }

    void upgraded(error_code ec) {
        if (state_ != State::connecting) return;
        if (!ec || ec == websocket::error::upgrade_declined) handshakeStatus_ = response_.result_int();
        response_ = {};
        if (ec) return ended();
        timer_.cancel();
        state_ = State::open;
        withStream([this](auto& ws) {
            ws.set_option(websocket::stream_base::timeout{limits_.closeGrace, limits_.idle, true});
        });
        report([](BeastAgentSocket& socket) { socket.linkOpened(); });
        readNext();
        if (!queue_.empty() && !writing_) writeNext();
    }

    void readNext() {
        withStream([this](auto& ws) {
            ws.async_read_some(readBuffer_, readChunkBytes, [self = shared_from_this()](error_code ec, std::size_t) {
                self->read(ec);
            });
        });
    }

    void read(error_code ec) {
        if (state_ == State::dead) return;
        if (ec) return ended();  // closed by the server, network failure, time-out
        if (readBuffer_.size() > maxIncomingMessageBytes) return ended();  // too large: ends at once
        bool complete = false;
        bool text = false;
        withStream([&](auto& ws) {
            complete = ws.is_message_done();
            text = ws.got_text();
        });
        if (complete) {
            if (text && state_ == State::open) handOver(beast::buffers_to_string(readBuffer_.data()));
            readBuffer_.consume(readBuffer_.size());  // binary messages from the server are ignored
        }
        if (!backlog_->keepReading()) return stopReading();
        readNext();
    }

    // The message is read here, so that the main thread gets a frame and never spends its time on text; one
    // that is not a frame goes no further. Letting go of a frame of many members costs milliseconds too, so
    // the main thread hands it back here for that, and its share of the backlog (the text's size) with it.
    void handOver(std::string message) {
        const std::size_t bytes = message.size();
        auto frame = ServerFrame::from(message);
        message = std::string();
        if (!frame) return;
        auto share = backlog_->handOver(bytes);
        auto handled = std::make_shared<const ServerFrame>(std::move(*frame));
        mainQueue_->post([owner = owner_, thread = thread_, handled = std::move(handled),
                          share = std::move(share)]() mutable {
            if (auto socket = owner.lock()) socket->linkReceived(*handled);
            if (const auto network = thread.lock()) {
                asio::post(network->context(), [handled = std::move(handled), share = std::move(share)] {});
            }
        });
    }

    // While we do not read, nothing the server sends is seen, its pongs included: the idle limit would end a
    // connection whose only fault is our own backlog. It is off until reading goes on, and counts afresh then.
    void stopReading() {
        stopped_ = true;
        withStream([this](auto& ws) {
            ws.set_option(websocket::stream_base::timeout{limits_.closeGrace, websocket::stream_base::none(), false});
        });
    }

    void readOn() {
        if (!stopped_) return;
        stopped_ = false;
        if (state_ != State::open) return;  // a closing handshake reads on its own; a dead link reads nothing
        withStream([this](auto& ws) {
            ws.set_option(websocket::stream_base::timeout{limits_.closeGrace, limits_.idle, true});
        });
        readNext();
    }

    void writeNext() {
        writing_ = true;
        Outgoing& next = queue_.front();
        if (next.binary) FrameStamps::writing(next.data);
        withStream([this, &next](auto& ws) {
            ws.binary(next.binary);
            ws.async_write(asio::buffer(next.data), [self = shared_from_this()](error_code ec, std::size_t) {
                self->written(ec);
            });
        });
    }

    void written(error_code ec) {
        writing_ = false;
        Outgoing done = std::move(queue_.front());
        queue_.pop_front();
        forget(done);
        if (!ec && done.binary) FrameStamps::written(done.data);
        if (ec) {
            // Send errors are not reported: a broken connection ends the read loop.
            discardQueued();
            return;
        }
        if (state_ == State::open && !queue_.empty()) writeNext();
    }

    void forget(const Outgoing& message) {
        if (message.binary) {
            release();
        } else {
            queuedTextBytes_ -= message.data.size();
        }
    }

    // Drops every message not yet being written.
    void discardQueued() {
        while (queue_.size() > (writing_ ? 1U : 0U)) {
            forget(queue_.back());
            queue_.pop_back();
        }
    }

    void release() {
        std::lock_guard guard(inFlight_->lock);
        --inFlight_->binary;
    }

    void tearDown() {
        if (state_ == State::dead) return;
        state_ = State::dead;
        error_code ignored;
        resolver_.cancel();
        timer_.cancel();
        discardQueued();
        if (auto* tcpStream = lowest()) {
            tcpStream->socket().shutdown(tcp::socket::shutdown_both, ignored);
            tcpStream->close();
        }
    }

    // The connection is over on its own: tell the owner once.
    void ended() {
        const bool alreadyReported = reported_;
        reported_ = true;
        tearDown();
        if (!alreadyReported) report([](BeastAgentSocket& socket) { socket.linkEnded(); });
    }

    template <typename F>
    void report(F f) {
        mainQueue_->post([owner = owner_, f = std::move(f)] {
            if (auto socket = owner.lock()) f(*socket);
        });
    }

    NetworkThread& network_;
    std::shared_ptr<MainQueue> mainQueue_;
    std::weak_ptr<BeastAgentSocket> owner_;
    std::shared_ptr<InFlight> inFlight_;
    Limits limits_;
    tcp::resolver resolver_;
    asio::steady_timer timer_;
    std::weak_ptr<NetworkThread> thread_;
    EndpointUrl url_;
    std::optional<websocket::stream<beast::tcp_stream>> plain_;
    std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> secure_;
    websocket::response_type response_;
    beast::flat_buffer readBuffer_;
    std::optional<InboundBacklog> backlog_;  // from start()
    bool stopped_ = false;  // reading waits for the main thread to catch up
    std::deque<Outgoing> queue_;
    std::size_t queuedTextBytes_ = 0;
    bool writing_ = false;
    bool reported_ = false;
    State state_ = State::idle;
    std::atomic<int> handshakeStatus_{0};
};

namespace {

int reportedCode(int handshakeStatus) {
    switch (handshakeStatus) {
        case 401:
        case 403:
        case 404:
        case 410:
            return handshakeStatus;
        default:
            return 0;
    }
}

}  // namespace

std::shared_ptr<BeastAgentSocket> BeastAgentSocket::create(std::shared_ptr<NetworkThread> network,
                                                           std::shared_ptr<MainQueue> mainQueue, Limits limits) {
    std::shared_ptr<BeastAgentSocket> socket(new BeastAgentSocket(std::move(network), std::move(mainQueue)));
    socket->link_ = std::make_shared<Link>(socket->network_, socket->mainQueue_, socket, socket->inFlight_, limits);
    return socket;
}

BeastAgentSocket::BeastAgentSocket(std::shared_ptr<NetworkThread> network, std::shared_ptr<MainQueue> mainQueue)
    : network_(std::move(network)), mainQueue_(std::move(mainQueue)) {}

BeastAgentSocket::~BeastAgentSocket() {
    // Reached only before connect() or after finishing; the link's I/O objects go on the network thread.
    if (link_) asio::post(network_->context(), [link = std::move(link_)] { link->released(); });
}

void BeastAgentSocket::connect(const std::string& url) {
    if (started_.load() || closed_.load()) return;
    self_ = shared_from_this();
    auto endpoint = parseEndpointUrl(url, UrlKind::webSocket);
    started_ = true;
    if (!endpoint) {
        finish(false);
        return;
    }
    asio::post(network_->context(), [link = link_, endpoint = std::move(*endpoint)]() mutable {
        link->start(std::move(endpoint));
    });
}

void BeastAgentSocket::send(std::string text) {
    if (closed_.load() || !started_.load()) return;
    asio::post(network_->context(), [link = link_, text = std::move(text)]() mutable {
        link->enqueue(false, std::move(text));
    });
}

bool BeastAgentSocket::sendBinary(std::string data) {
    if (closed_.load() || !started_.load()) return false;
    {
        std::lock_guard guard(inFlight_->lock);
        if (inFlight_->binary >= maxBinaryInFlight) return false;
        ++inFlight_->binary;
    }
    asio::post(network_->context(), [link = link_, data = std::move(data)]() mutable {
        link->enqueue(true, std::move(data));
    });
    return true;
}

void BeastAgentSocket::close() {
    if (closed_.load()) return;
    if (started_.load()) asio::post(network_->context(), [link = link_] { link->closeNormally(); });
    finish(false);
}

void BeastAgentSocket::linkOpened() {
    if (closed_.load()) return;
    if (auto callback = onOpen) callback();
}

void BeastAgentSocket::linkReceived(const ServerFrame& frame) {
    if (closed_.load()) return;
    if (auto callback = onFrame) callback(frame);
}

void BeastAgentSocket::linkEnded() { finish(true); }

void BeastAgentSocket::finish(bool tearDownLink) {
    if (closed_.exchange(true)) return;
    const int code = reportedCode(link_->handshakeStatus());
    if (tearDownLink) asio::post(network_->context(), [link = link_] { link->abort(); });
    mainQueue_->post([self = shared_from_this(), code] {
        auto callback = std::move(self->onClose);
        self->onOpen = nullptr;
        self->onFrame = nullptr;
        self->onClose = nullptr;
        if (callback) callback(code);
    });
    self_.reset();
}

AgentSocketFactory makeBeastAgentSocketFactory(std::shared_ptr<NetworkThread> network,
                                               std::shared_ptr<MainQueue> mainQueue, BeastAgentSocket::Limits limits) {
    return [network = std::move(network), mainQueue = std::move(mainQueue), limits] {
        return std::shared_ptr<AgentSocket>(BeastAgentSocket::create(network, mainQueue, limits));
    };
}

}  // namespace ondrava
