#include "matrix/LoopbackProxy.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace ondrava::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

void shutBoth(Socket& a, Socket& b) {
    boost::system::error_code ignored;
    a.shutdown(Socket::shutdown_both, ignored);
    b.shutdown(Socket::shutdown_both, ignored);
}

// Bytes read from one side wait here until the link would have delivered them. Bounded, so that a sender
// faster than the link is held back by TCP instead of filling the proxy.
class DelayLine {
public:
    DelayLine(LoopbackProxy::Shape shape, std::size_t maxQueued) : shape_(shape), maxQueued_(maxQueued) {}

    // False once closed.
    bool push(std::string bytes) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return closed_ || queued_ < maxQueued_; });
        if (closed_) return false;
        queued_ += bytes.size();
        chunks_.push_back({Clock::now(), std::move(bytes)});
        changed_.notify_all();
        return true;
    }

    // The next chunk once the link has carried it; empty once closed and drained.
    std::string pop() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return closed_ || !chunks_.empty(); });
        if (chunks_.empty()) return {};
        Chunk chunk = std::move(chunks_.front());
        chunks_.pop_front();
        guard.unlock();
        const auto serialisation = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(chunk.bytes.size()) * 8 / shape_.bitsPerSecond));
        const auto due = std::max(chunk.arrived + shape_.latency, linkFree_) + serialisation;
        linkFree_ = due;
        std::this_thread::sleep_until(due);
        guard.lock();
        queued_ -= chunk.bytes.size();
        changed_.notify_all();
        return std::move(chunk.bytes);
    }

    void close() {
        std::lock_guard guard(lock_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    struct Chunk {
        Clock::time_point arrived;
        std::string bytes;
    };
    const LoopbackProxy::Shape shape_;
    const std::size_t maxQueued_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Chunk> chunks_;
    std::size_t queued_ = 0;
    bool closed_ = false;
    Clock::time_point linkFree_{};  // pop() side only
};

// Copies `from` to `to` until either side ends, then ends both; `seen` sees each chunk as it is read and
// again once written.
void pump(Socket& from, Socket& to, const LoopbackProxy::Shape& shape,
          const std::function<void(LoopbackProxy::Point, std::string_view)>& seen) {
    using Point = LoopbackProxy::Point;
    std::array<char, 16 * 1024> buffer{};
    boost::system::error_code ec;
    if (shape.bitsPerSecond <= 0) {
        for (;;) {
            const std::size_t n = from.read_some(asio::buffer(buffer), ec);
            if (ec) break;
            seen(Point::taken, std::string_view(buffer.data(), n));
            asio::write(to, asio::buffer(buffer.data(), n), ec);
            if (ec) break;
            seen(Point::delivered, std::string_view(buffer.data(), n));
        }
        shutBoth(from, to);
        return;
    }
    // What the link holds in flight: its rate times its latency, and a little more.
    const auto inFlight = static_cast<std::size_t>(shape.bitsPerSecond / 8 *
                                                   std::chrono::duration<double>(shape.latency).count()) +
                          16 * 1024;
    DelayLine line(shape, inFlight);
    std::thread writer([&] {
        boost::system::error_code writeError;
        for (std::string chunk = line.pop(); !chunk.empty(); chunk = line.pop()) {
            asio::write(to, asio::buffer(chunk), writeError);
            if (writeError) break;
            seen(Point::delivered, chunk);
        }
        line.close();
        shutBoth(from, to);
    });
    for (;;) {
        const std::size_t n = from.read_some(asio::buffer(buffer.data(), std::min<std::size_t>(buffer.size(), 1500)), ec);
        if (ec) break;
        seen(Point::taken, std::string_view(buffer.data(), n));
        if (!line.push(std::string(buffer.data(), n))) break;
    }
    line.close();
    writer.join();
    shutBoth(from, to);
}

}  // namespace

LoopbackProxy::LoopbackProxy(unsigned short upstreamPort, Shape shape)
    : shape_(shape), upstream_(upstreamPort), server_([this](Socket& client) { forward(client); }) {}

std::string LoopbackProxy::apiBase() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<std::string> LoopbackProxy::firstLines() const {
    std::lock_guard guard(lock_);
    return firstLines_;
}

void LoopbackProxy::forward(Socket& client) {
    boost::system::error_code ec;
    Socket upstream(client.get_executor());
    upstream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), upstream_.load()), ec);
    if (ec) {
        client.close(ec);  // as a server that is down: the agent's connection ends at once
        return;
    }
    if (shape_.bitsPerSecond > 0) {
        // Small buffers on our side, so that the agent feels the link's pace instead of loopback's.
        client.set_option(asio::socket_base::receive_buffer_size(16 * 1024), ec);
        upstream.set_option(asio::socket_base::receive_buffer_size(16 * 1024), ec);
    }
    std::size_t connection = 0;
    {
        std::lock_guard guard(lock_);
        connection = connections_++;
    }
    const auto tapped = [this, connection](bool towardsServer) {
        return [this, connection, towardsServer](Point point, std::string_view bytes) {
            if (tap_) tap_(connection, towardsServer, point, bytes);
        };
    };
    // The first line, read before forwarding starts (it is forwarded unchanged).
    std::string head;
    std::array<char, 1> byte{};
    while (head.size() < 8 * 1024 && (head.empty() || head.back() != '\n')) {
        if (client.read_some(asio::buffer(byte), ec) != 1 || ec) break;
        head.push_back(byte[0]);
    }
    {
        std::lock_guard guard(lock_);
        firstLines_.push_back(head.substr(0, head.find_first_of("\r\n")));
    }
    if (!ec) asio::write(upstream, asio::buffer(head), ec);
    if (!ec) {
        tapped(true)(Point::taken, head);
        tapped(true)(Point::delivered, head);
        std::thread back([&] { pump(upstream, client, shape_, tapped(false)); });
        pump(client, upstream, shape_, tapped(true));
        back.join();
    }
    // Closed here rather than when the proxy goes, so that descriptors counted during a test are the agent's.
    client.close(ec);
}

}  // namespace ondrava::test
