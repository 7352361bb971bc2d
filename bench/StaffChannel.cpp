/*
 * Connects to a WebSocket endpoint on localhost and collects its binary messages as timestamped
 * frames. The constructor connects, performs the upgrade with a bearer key, and starts read on a
 * thread only if both steps succeed. read pushes frames into a deque under the mutex and wakes
 * next, which hands them out oldest first, while clear drops the backlog. The destructor shuts the
 * socket down to end the blocked read, then joins.
 */
#include "bench/StaffChannel.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace ondrava::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct StaffChannel::Socket {
    asio::io_context context;
    websocket::stream<tcp::socket> stream{context};
};

StaffChannel::StaffChannel(unsigned short port, const std::string& key) : socket_(std::make_unique<Socket>()) {
    boost::system::error_code ec;
    socket_->stream.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return;
    // Raised to 64 MiB so that a large screen frame is accepted as one message.
    socket_->stream.read_message_max(64 * 1024 * 1024);
    // Set before the handshake because the decorator edits the upgrade request, adding the bearer
    // key and the subprotocol name.
    socket_->stream.set_option(websocket::stream_base::decorator([key](websocket::request_type& request) {
        request.set(beast::http::field::authorization, "Bearer " + key);
        request.set(beast::http::field::sec_websocket_protocol, "ondrava-staff");
    }));
    socket_->stream.handshake("127.0.0.1:" + std::to_string(port), "/control/staff", ec);
    if (ec) return;
    connected_ = true;
    thread_ = std::thread([this] { read(); });
}

StaffChannel::~StaffChannel() {
    // Ends the blocked read from here; the reading thread then finishes.
    ::shutdown(socket_->stream.next_layer().native_handle(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
}

void StaffChannel::read() {
    beast::flat_buffer buffer;
    for (;;) {
        boost::system::error_code ec;
        socket_->stream.read(buffer, ec);
        // Stamped as soon as the read returns and before taking the lock, so contention with next
        // does not delay the arrival time.
        const auto at = Clock::now();
        // Any error, including the shutdown from the destructor, ends the thread.
        if (ec) return;
        // Only binary messages longer than the 4-byte id become frames; text messages and shorter
        // ones are dropped.
        if (socket_->stream.got_binary() && buffer.size() > 4) {
            const auto* data = static_cast<const unsigned char*>(buffer.data().data());
            Frame frame;
            frame.at = at;
            // The first four bytes are the agent id, big-endian; the rest is the frame.
            frame.agentId = (std::int64_t{data[0]} << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
            frame.bytes.assign(reinterpret_cast<const char*>(data) + 4, buffer.size() - 4);
            std::lock_guard guard(lock_);
            frames_.push_back(std::move(frame));
            arrived_.notify_all();
        }
        // Emptying the buffer makes the next message start at its beginning.
        buffer.consume(buffer.size());
    }
}

std::optional<StaffChannel::Frame> StaffChannel::next(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // The predicate covers spurious wakeups and frames that arrived before the wait; if the queue
    // is still empty at the timeout, the result is empty.
    if (!arrived_.wait_for(guard, timeout, [this] { return !frames_.empty(); })) return std::nullopt;
    Frame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

void StaffChannel::clear() {
    std::lock_guard guard(lock_);
    frames_.clear();
}

}  // namespace ondrava::bench
