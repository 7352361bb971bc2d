/*
 * Serves each accepted loopback connection by reading one HTTP request first. A plain request is
 * numbered and goes to the matching HTTP script. With no script, it gets a JSON join body carrying
 * "token-N", after which the send side is shut and the rest is drained. An upgrade request has its
 * token recorded under the lock, is accepted as a WebSocket, and is given to the matching script
 * or read until the client closes. WireFrame::bytes builds raw frames that scripts can send with
 * writeRaw.
 */
#include "matrix/HostileServer.h"

#include <array>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace ondrava::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

std::string WireFrame::bytes() const {
    std::string out;
    // The first byte holds FIN in bit 7, the low three reservedBits in bits 6 to 4 and the opcode
    // in the low nibble; e.g. a text frame with reservedBits 0b100 gives 0x80 | 0x40 | 0x01 =
    // 0xC1.
    out.push_back(static_cast<char>((fin ? 0x80 : 0) | ((reservedBits & 0x7) << 4) | (opcode & 0x0F)));
    const std::uint8_t maskBit = masked ? 0x80 : 0;
    const std::size_t size = payload.size();
    // The length takes the shortest form: under 126 fits in the second byte, up to 65535 follows
    // 126 as 16 bits big-endian, and anything larger follows 127 as 64 bits; e.g. 300 bytes gives
    // 126, 0x01, 0x2C.
    if (size < 126) {
        out.push_back(static_cast<char>(maskBit | size));
    } else if (size <= 0xFFFF) {
        out.push_back(static_cast<char>(maskBit | 126));
        out.push_back(static_cast<char>(size >> 8));
        out.push_back(static_cast<char>(size & 0xFF));
    } else {
        out.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
    const std::array<std::uint8_t, 4> key{0x12, 0x34, 0x56, 0x78};
    // When masked, the fixed four-byte key follows the length, and payload byte i is XORed with
    // key byte i % 4.
    if (masked) out.append(reinterpret_cast<const char*>(key.data()), key.size());
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(static_cast<char>(masked ? payload[i] ^ key[i % 4] : payload[i]));
    }
    return out;
}

HostileServer::HostileServer(std::vector<Script> scripts, std::vector<HttpScript> httpScripts)
    : scripts_(std::move(scripts)),
      httpScripts_(std::move(httpScripts)),
      server_([this](Socket& socket) { serve(socket); }) {}

std::string HostileServer::apiBase() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

std::vector<std::string> HostileServer::tokens() const {
    std::lock_guard guard(lock_);
    return tokens_;
}

void HostileServer::drain(Socket& socket) {
    std::array<char, 64 * 1024> buffer{};
    boost::system::error_code ec;
    while (!ec) socket.read_some(asio::buffer(buffer), ec);
}

bool HostileServer::writeRaw(Socket& socket, std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
}

void HostileServer::serve(Socket& socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request);
    if (!websocket::is_upgrade(request)) {
        // Every plain request increments joins_, scripted or not, and that number picks both the
        // script index and the token; the first request gets index 0 and "token-1".
        const int number = ++joins_;
        const auto index = static_cast<std::size_t>(number - 1);
        if (index < httpScripts_.size() && httpScripts_[index]) {
            httpScripts_[index](socket);
            return;
        }
        http::response<http::string_body> response(http::status::ok, 11);
        response.set(http::field::content_type, "application/json");
        response.body() = R"({"agentToken":"token-)" + std::to_string(number) + R"("})";
        response.keep_alive(false);
        response.prepare_payload();
        http::write(socket, response);
        // Shutting the send side marks the end of the response, and drain then reads until the
        // agent closes its side.
        socket.shutdown(Socket::shutdown_send);
        drain(socket);
        return;
    }
    const std::string target(request.target());
    const auto at = target.find("token=");
    std::size_t index = 0;
    {
        std::lock_guard guard(lock_);
        // The token is everything after the first "token=" up to the end of the target. A target
        // without it records an empty string, so tokens_ stays one entry per WebSocket and its
        // index matches scripts_.
        tokens_.push_back(at == std::string::npos ? std::string() : target.substr(at + 6));
        index = tokens_.size() - 1;
    }
    WsStream ws(socket);
    ws.read_message_max(64 * 1024 * 1024);
    ws.accept(request);
    if (index < scripts_.size() && scripts_[index]) {
        scripts_[index](ws, socket);
        return;
    }
    for (;;) {  // a well-behaved server: reads until the agent closes
        beast::flat_buffer message;
        boost::system::error_code ec;
        ws.read(message, ec);
        if (ec) return;
    }
}

}  // namespace ondrava::test
