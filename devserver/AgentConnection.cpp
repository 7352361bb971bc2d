/*
 * Wraps one agent's WebSocket. accept runs the handshake, after which a read loop hands each
 * message to ServerState. A single-writer queue sends text frames one at a time, and sends queued
 * before the handshake finishes are flushed in accepted. byeAndClose and drop mark the connection
 * closing, start the close once the queue drains, and arm a grace timer that forces teardown if
 * the close stalls. abort is the teardown point: it sets dead_, closes the socket and reports the
 * agent gone once.
 */
#include "devserver/AgentConnection.h"

#include <boost/asio/ip/tcp.hpp>

namespace ondrava::devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

namespace {
// How long a closing connection may take before abort forces the socket shut.
constexpr auto closeGrace = std::chrono::seconds(5);
}

AgentConnection::AgentConnection(beast::tcp_stream stream, ServerState& state, std::int64_t agentId,
                                 std::shared_ptr<void> ticket)
    : ws_(std::move(stream)),
      state_(state),
      agentId_(agentId),
      ticket_(std::move(ticket)),
      timer_(ws_.get_executor()) {}

void AgentConnection::accept(beast::http::request<beast::http::string_body> request) {
    // The TCP deadline is cleared because the WebSocket stream's suggested server timeouts take
    // over.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(maxIncomingMessageBytes);
    ws_.async_accept(request, [self = shared_from_this()](error_code ec) { self->accepted(ec); });
}

void AgentConnection::accepted(error_code ec) {
    // Every completion checks dead_ first, because abort may have run while the operation was
    // pending.
    if (dead_) return;
    if (ec) return abort();
    accepted_ = true;
    readNext();
    // Writes wait for the handshake. Anything queued meanwhile, including a bye, goes out now, and
    // a close requested earlier starts only once the queue is empty.
    if (!queue_.empty()) {
        writeNext();
    } else if (closing_) {
        startClose(websocket::close_code::normal);
    }
}

void AgentConnection::sendText(std::string text) {
    if (dead_ || closing_) return;
    // The subtraction form avoids overflow, and queuedBytes_ never exceeds maxQueuedBytes, so it
    // cannot wrap.
    if (text.size() > maxQueuedBytes - queuedBytes_) return abort();  // a reader this slow is dropped
    queuedBytes_ += text.size();
    queue_.push_back(std::move(text));
    if (accepted_ && !writing_) writeNext();
}

void AgentConnection::byeAndClose(std::string reason) {
    if (dead_ || closing_) return;
    sendText(write(json{{"type", "bye"}, {"reason", std::move(reason)}}));
    // closing_ is set after the bye is queued, because sendText ignores text once closing.
    closing_ = true;
    graceThenAbort();
    if (accepted_ && !writing_) startClose(websocket::close_code::normal);
}

void AgentConnection::drop(bool closeFrame) {
    if (dead_) return;
    if (!closeFrame || !accepted_) return abort();
    closing_ = true;
    // Discards unsent messages but keeps the front one while a write is in flight, since its
    // buffer is still in use; three queued with one writing leaves one.
    while (queue_.size() > (writing_ ? 1U : 0U)) {
        queuedBytes_ -= queue_.back().size();
        queue_.pop_back();
    }
    graceThenAbort();
    // With a write pending, that write's completion starts the close instead.
    if (!writing_) startClose(websocket::close_code::going_away);
}

void AgentConnection::readNext() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
        if (self->dead_) return;
        if (ec) return self->abort();
        std::string data = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        if (self->ws_.got_text()) {
            self->state_.receivedText(self->agentId_, *self, std::move(data));
        } else {
            self->state_.receivedBinary(self->agentId_, data);
        }
        // The handler may have aborted the connection, so the next read is issued only if it is
        // still alive.
        if (!self->dead_) self->readNext();
    });
}

void AgentConnection::writeNext() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](error_code ec, std::size_t) {
        self->writing_ = false;
        if (self->dead_) return;
        if (ec) return self->abort();
        // The front entry is popped only after its write completes, because async_write reads its
        // buffer until then.
        self->queuedBytes_ -= self->queue_.front().size();
        self->queue_.pop_front();
        if (!self->queue_.empty()) {
            self->writeNext();
        } else if (self->closing_) {
            self->startClose(websocket::close_code::normal);
        }
    });
}

void AgentConnection::startClose(websocket::close_code code) {
    if (closeStarted_ || dead_) return;
    closeStarted_ = true;
    // abort finishes teardown whatever the close outcome.
    ws_.async_close(code, [self = shared_from_this()](error_code) { self->abort(); });
}

void AgentConnection::graceThenAbort() {
    timer_.expires_after(closeGrace);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
        // A wait cancelled by abort reports an error and is ignored.
        if (!ec) self->abort();
    });
}

void AgentConnection::abort() {
    if (dead_) return;
    dead_ = true;
    error_code ignored;
    timer_.cancel();
    auto& tcpStream = beast::get_lowest_layer(ws_);
    tcpStream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    tcpStream.close();
    gone();
}

void AgentConnection::gone() {
    // goneReported_ ensures detach runs only once per connection.
    if (goneReported_) return;
    goneReported_ = true;
    state_.detach(agentId_, this);
}

}  // namespace ondrava::devserver
