/*
 * Speaks the client side of RFB over a blocking TCP connection to localhost to measure how much
 * data a VNC server sends. The constructor connects and runs handshake, which negotiates the
 * version, the no-authentication security type, the pixel format and the encodings. Only if that
 * succeeds does it start run on a thread that keeps requesting updates, reads every byte of each
 * reply and adds to the atomic counters. The destructor sets the stop flag and shuts the socket
 * down so that a blocked read returns.
 */
#include "bench/RfbViewer.h"

#include <sys/socket.h>

#include <array>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace ondrava::bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::int32_t encodingRaw = 0;
constexpr std::int32_t encodingZrle = 16;

// RFB sends multi-byte numbers big-endian; these helpers read and write them.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}
void put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

}  // namespace

struct RfbViewer::Socket {
    asio::io_context context;
    tcp::socket socket{context};

    // Blocks until exactly `size` bytes have arrived or the connection fails; the counter grows by
    // the requested size.
    bool readInto(void* data, std::size_t size, std::atomic<std::uint64_t>* counter = nullptr) {
        boost::system::error_code ec;
        asio::read(socket, asio::buffer(data, size), ec);
        if (counter) *counter += size;
        return !ec;
    }
    // Discards `size` bytes in 64 KiB chunks through a stack buffer, counting them, so payloads
    // that are never decoded need no heap allocation.
    bool skip(std::size_t size, std::atomic<std::uint64_t>& counter) {
        std::array<unsigned char, 64 * 1024> sink;
        while (size > 0) {
            const std::size_t n = std::min(size, sink.size());
            if (!readInto(sink.data(), n, &counter)) return false;
            size -= n;
        }
        return true;
    }
    bool send(const std::vector<unsigned char>& data) {
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(data), ec);
        return !ec;
    }
};

RfbViewer::RfbViewer(unsigned short port, std::chrono::milliseconds interval)
    : socket_(std::make_unique<Socket>()), interval_(interval) {
    boost::system::error_code ec;
    socket_->socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) {
        error_ = "no connection: " + ec.message();
        return;
    }
    if (!handshake()) return;
    connected_ = true;
    thread_ = std::thread([this] { run(); });
}

RfbViewer::~RfbViewer() {
    stopping_ = true;
    ::shutdown(socket_->socket.native_handle(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
}

bool RfbViewer::handshake() {
    std::array<unsigned char, 12> version{};
    if (!socket_->readInto(version.data(), version.size())) return error_ = "no version", false;
    const std::string offered(version.begin(), version.end());
    // The version must be 3.x and at least 3.8. The string comparison works because the fields are
    // zero-padded, so "RFB 003.007\n" sorts below "RFB 003.008\n" and is refused; the client then
    // answers with 3.8.
    if (offered.rfind("RFB 003.", 0) != 0 || offered < "RFB 003.008") return error_ = "server speaks " + offered, false;
    const std::string ours = "RFB 003.008\n";
    if (!socket_->send({ours.begin(), ours.end()})) return error_ = "closed", false;
    unsigned char count = 0;
    if (!socket_->readInto(&count, 1) || count == 0) return error_ = "no security types", false;
    std::vector<unsigned char> types(count);
    if (!socket_->readInto(types.data(), types.size())) return error_ = "closed", false;
    bool none = false;
    // Security type 1 is None; the client picks it and gives up on any server that offers only
    // other types.
    for (const auto t : types) none = none || t == 1;
    if (!none) return error_ = "the server wants authentication", false;
    if (!socket_->send({1})) return error_ = "closed", false;
    std::array<unsigned char, 4> result{};
    // A SecurityResult of 0 means success.
    if (!socket_->readInto(result.data(), result.size()) || be32(result.data()) != 0) return error_ = "refused", false;
    if (!socket_->send({1})) return error_ = "closed", false;  // ClientInit: shared
    // ServerInit holds the width and height, a 16-byte pixel format, a 4-byte name length and then
    // the name, which is read only to keep the stream aligned.
    std::array<unsigned char, 24> init{};
    if (!socket_->readInto(init.data(), init.size())) return error_ = "no ServerInit", false;
    width_ = be16(&init[0]);
    height_ = be16(&init[2]);
    std::vector<unsigned char> name(be32(&init[20]));
    if (!socket_->readInto(name.data(), name.size())) return error_ = "closed", false;

    // 32 bits a pixel, depth 24, little-endian true colour, as the screen holds it.
    std::vector<unsigned char> format = {0, 0, 0, 0, 32, 24, 0, 1};
    put16(format, 255);
    put16(format, 255);
    put16(format, 255);
    format.insert(format.end(), {16, 8, 0, 0, 0, 0});
    // SetEncodings: message type 2, one padding byte and a count of 2, then ZRLE before Raw in
    // order of preference.
    std::vector<unsigned char> encodings = {2, 0};
    put16(encodings, 2);
    put32(encodings, static_cast<std::uint32_t>(encodingZrle));
    put32(encodings, static_cast<std::uint32_t>(encodingRaw));
    if (!socket_->send(format) || !socket_->send(encodings)) return error_ = "closed", false;
    return true;
}

void RfbViewer::run() {
    auto& s = *socket_;
    bool first = true;
    // nextAsk is set when each request goes out, so requests start at most once per interval; an
    // update slower than the interval makes the next request go out at once.
    auto nextAsk = std::chrono::steady_clock::now();
    while (!stopping_) {
        std::this_thread::sleep_until(nextAsk);
        nextAsk = std::chrono::steady_clock::now() + interval_;
        // The first request asks for the whole screen (incremental 0); later ones ask only for
        // what changed since the last update.
        std::vector<unsigned char> request = {3, static_cast<unsigned char>(first ? 0 : 1)};
        first = false;
        put16(request, 0);
        put16(request, 0);
        put16(request, static_cast<std::uint16_t>(width_));
        put16(request, static_cast<std::uint16_t>(height_));
        // One request is outstanding at a time: the loop reads its whole update before sending the
        // next request.
        if (!s.send(request)) return;
        // Server messages until the update: bells and cut text may come first.
        for (;;) {
            unsigned char type = 0;
            if (!s.readInto(&type, 1, &bytes_)) return;
            if (type == 0) break;
            if (type == 2) continue;  // bell
            // ServerCutText has three padding bytes and a 4-byte length, then the text, which is
            // skipped.
            if (type == 3) {
                std::array<unsigned char, 7> head{};
                if (!s.readInto(head.data(), head.size(), &bytes_) || !s.skip(be32(&head[3]), bytes_)) return;
                continue;
            }
            // SetColourMapEntries has padding, a first colour and a 2-byte count, then 6 bytes per
            // colour; for example, 256 colours means skipping 1536 bytes.
            if (type == 1) {
                std::array<unsigned char, 5> head{};
                if (!s.readInto(head.data(), head.size(), &bytes_) || !s.skip(6u * be16(&head[3]), bytes_)) return;
                continue;
            }
            // Any other message type cannot be skipped without knowing its length, so the thread
            // stops.
            return;  // nothing else was asked for
        }
        std::array<unsigned char, 3> head{};
        // After the type byte, a FramebufferUpdate has one padding byte and a 2-byte rectangle
        // count.
        if (!s.readInto(head.data(), head.size(), &bytes_)) return;
        for (int i = 0, rects = be16(&head[1]); i < rects; ++i) {
            std::array<unsigned char, 12> rect{};
            if (!s.readInto(rect.data(), rect.size(), &bytes_)) return;
            // Each rectangle header gives position, size and encoding; only the size and encoding
            // matter for skipping.
            const std::size_t w = be16(&rect[4]), h = be16(&rect[6]);
            const auto encoding = static_cast<std::int32_t>(be32(&rect[8]));
            if (encoding == encodingRaw) {
                // Raw at the 32-bit format is 4 bytes a pixel, so a 100 by 50 rectangle is 20000
                // bytes.
                if (!s.skip(w * h * 4, bytes_)) return;
            } else if (encoding == encodingZrle) {
                std::array<unsigned char, 4> length{};
                // ZRLE data is prefixed by its length, so it can be skipped without decoding.
                if (!s.readInto(length.data(), length.size(), &bytes_) || !s.skip(be32(length.data()), bytes_)) return;
            } else {
                return;
            }
        }
        // Counted only once every rectangle has been read; an update with no rectangles counts as
        // well.
        ++updates_;
    }
}

}  // namespace ondrava::bench
