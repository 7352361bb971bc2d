/*
 * Serves one staff console over a WebSocket. After the upgrade, a snapshot goes out first, then
 * queued JSON events, then, when no event waits, the newest binary frame of each agent in
 * round-robin order. Text messages from the console run as control API requests and are answered
 * with reply events. Only one read and one write are outstanding at a time, and each completion
 * handler holds a shared pointer to the connection.
 */
#include "devserver/StaffConnection.h"

#include <boost/asio/ip/tcp.hpp>

#include "devserver/RequestGuard.h"
#include "devserver/RequestTarget.h"
#include "devserver/StaffHub.h"

namespace ondrava::devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

StaffConnection::StaffConnection(beast::tcp_stream stream, StaffHub& hub, ServerState& state,
                                 std::shared_ptr<void> ticket)
    : ws_(std::move(stream)), hub_(hub), state_(state), ticket_(std::move(ticket)) {}

void StaffConnection::accept(http::request<http::string_body> request) {
    // Clears any TCP-level deadline so that only the WebSocket's suggested server timeouts, set
    // next, govern an idle console.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(http::field::sec_websocket_protocol, std::string(RequestGuard::staffProtocol));
    }));
    ws_.read_message_max(maxIncomingMessageBytes);
    ws_.async_accept(request, [self = shared_from_this()](error_code ec) { self->accepted(ec); });
}

void StaffConnection::accepted(error_code ec) {
    if (dead_) return;
    if (ec) return abort();
    accepted_ = true;
    // The snapshot goes in front of any events queued before the handshake finished, so the
    // console sees the whole state before the changes.
    events_.push_front(write(hub_.snapshot()));
    queuedBytes_ += events_.front().size();
    readNext();
    if (!writing_) writeNext();
}

void StaffConnection::sendEvent(std::string text) {
    if (dead_) return;
    // Example: with 30 MiB already queued, a 3 MiB event does not fit in the 32 MiB limit, and the
    // console is dropped instead.
    if (text.size() > maxQueuedBytes - queuedBytes_) return abort();
    queuedBytes_ += text.size();
    events_.push_back(std::move(text));
    if (accepted_ && !writing_) writeNext();
}

void StaffConnection::sendFrame(std::int64_t agentId, std::shared_ptr<const std::string> message) {
    if (dead_) return;
    // An unsent frame of the same agent is overwritten, so a slow console skips frames instead of
    // building a backlog.
    frames_[agentId] = std::move(message);
    if (accepted_ && !writing_) writeNext();
}

void StaffConnection::readNext() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
        if (self->dead_) return;
        if (ec) return self->abort();
        const std::string text = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        // Binary messages are read and discarded. handleRequest may abort through sendEvent, so
        // dead_ is checked before reading again.
        if (self->ws_.got_text()) self->handleRequest(text);
        if (!self->dead_) self->readNext();
    });
}

// A request is {"id": any, "method": "GET"/"POST", "path": "/control/…", "body"?: object}; the answer is
// {"event": "reply", "id", "status", "body"} with the control API's own status and JSON body.
void StaffConnection::handleRequest(const std::string& text) {
    const auto request = parseObject(text);
    json reply{{"event", "reply"}, {"id", nullptr}};
    if (!request) {
        reply["status"] = 400;
        reply["body"] = json{{"error", "a request is a JSON object"}};
        return sendEvent(write(reply));
    }
    reply["id"] = request->value("id", json());
    const auto method = request->find("method");
    const auto target = request->find("path");
    if (method == request->end() || !method->is_string() || target == request->end() || !target->is_string() ||
        !target->get_ref<const std::string&>().starts_with("/control/")) {
        reply["status"] = 400;
        reply["body"] = json{{"error", "method and a path under /control/ are required"}};
        return sendEvent(write(reply));
    }
    HttpRequestView view;
    view.method = method->get<std::string>();
    splitTarget(target->get_ref<const std::string&>(), view.path, view.query);
    if (const auto body = request->find("body"); body != request->end() && !body->is_null()) view.body = write(*body);
    const HttpReply answer = state_.handle(view);
    reply["status"] = answer.status;
    // A reply body that is not JSON, or that does not parse as an object, is sent as null; the
    // status is always passed through.
    reply["body"] = answer.contentType == "application/json" ? parseObject(answer.body).value_or(json()) : json();
    sendEvent(write(reply));
}

void StaffConnection::writeNext() {
    if (dead_) return;
    // Queued events always go before frames. An event stays at the front of the deque until its
    // write completes, which keeps its buffer alive, and only then is its size taken off
    // queuedBytes_.
    if (!events_.empty()) {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(events_.front()), [self = shared_from_this()](error_code ec, std::size_t) {
            self->writing_ = false;
            if (self->dead_) return;
            if (ec) return self->abort();
            self->queuedBytes_ -= self->events_.front().size();
            self->events_.pop_front();
            self->writeNext();
        });
        return;
    }
    if (frames_.empty()) return;
    // Round-robin example: with unsent frames for agents 2, 5 and 9 and lastFrameAgent_ 5, agent 9
    // goes next, then the search wraps to 2.
    auto next = frames_.upper_bound(lastFrameAgent_);
    if (next == frames_.end()) next = frames_.begin();
    lastFrameAgent_ = next->first;
    // The frame leaves the map, so writingFrame_ keeps its bytes alive until the write completes;
    // meanwhile a newer frame of that agent can queue again.
    writingFrame_ = std::move(next->second);
    frames_.erase(next);
    writing_ = true;
    ws_.binary(true);
    ws_.async_write(asio::buffer(*writingFrame_), [self = shared_from_this()](error_code ec, std::size_t) {
        self->writing_ = false;
        self->writingFrame_.reset();
        if (self->dead_) return;
        if (ec) return self->abort();
        self->writeNext();
    });
}

void StaffConnection::abort() {
    if (dead_) return;
    // Set first, so handlers that complete after the socket closes return at once.
    dead_ = true;
    error_code ignored;
    auto& tcpStream = beast::get_lowest_layer(ws_);
    tcpStream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    tcpStream.close();
    events_.clear();
    frames_.clear();
    // Drops the hub's reference; the object then lives only until pending handlers that captured
    // it have run.
    hub_.gone(this);
}

}  // namespace ondrava::devserver
