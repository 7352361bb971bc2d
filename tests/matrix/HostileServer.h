// A support server on loopback that lets any code join and then plays a test's script on each agent
// WebSocket, down to raw frames, and on any HTTP request it is given a script for. Construct and destroy on the test thread; scripts run on the connection's
// own thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/websocket/stream.hpp>

#include "net/LoopbackServer.h"

namespace ondrava::test {

using WsStream = boost::beast::websocket::stream<Socket&>;

// One server-to-client WebSocket frame as it goes on the wire: unmasked, FIN set and no reserved bits unless
// asked otherwise.
struct WireFrame {
    std::uint8_t opcode = 0x1;
    std::string payload;
    bool fin = true;
    std::uint8_t reservedBits = 0;  // RSV1..3 as the three bits 0b100, 0b010, 0b001
    bool masked = false;

    std::string bytes() const;
};

class HostileServer {
public:
    // Runs on an accepted agent WebSocket; `ws` is upgraded, and `socket` is the raw connection under it.
    using Script = std::function<void(WsStream& ws, Socket& socket)>;

    // Answers one HTTP request (already read) on the raw connection.
    using HttpScript = std::function<void(Socket& socket)>;

    // scripts[i] plays on the i-th WebSocket; later ones read what the agent sends until it closes.
    // httpScripts[i] answers the i-th plain HTTP request; later ones (and empty scripts) get a join answer.
    explicit HostileServer(std::vector<Script> scripts, std::vector<HttpScript> httpScripts = {});

    // "http://127.0.0.1:<port>"
    std::string apiBase() const;
    // Plain HTTP requests received, hostile answers included.
    int joins() const { return joins_.load(); }
    // The token of every WebSocket handshake, in order. Joins hand out "token-1", "token-2", …
    std::vector<std::string> tokens() const;

    // Reads and discards whatever the agent sends until it closes the connection.
    static void drain(Socket& socket);
    // Writes bytes; false once the agent has closed the connection.
    static bool writeRaw(Socket& socket, std::string_view bytes);

private:
    void serve(Socket& socket);

    std::vector<Script> scripts_;
    std::vector<HttpScript> httpScripts_;
    std::atomic<int> joins_{0};
    mutable std::mutex lock_;
    std::vector<std::string> tokens_;
    LoopbackServer server_;  // last: its threads use the members above
};

}  // namespace ondrava::test
