// A TCP forwarder on loopback between the agent and a server. It forwards new connections to whichever
// server port it is pointed at (none answering: the connection is closed at once, as a server that is down
// would), records the first line each connection sends, can shape both directions to a bit rate and a
// one-way latency, and can show a test every byte as it is delivered. Construct, point, tap and destroy on
// the test thread; it forwards on threads of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/LoopbackServer.h"

namespace ondrava::test {

// The pace of a shaped link, each way.
struct LinkShape {
    double bitsPerSecond = 0;              // 0: as fast as loopback goes
    std::chrono::milliseconds latency{0};  // added to every byte
};

class LoopbackProxy {
public:
    using Shape = LinkShape;
    // Where the tap saw bytes: taken from the sending side (before the shaped link) or given to the far end.
    enum class Point { taken, delivered };
    // Bytes passing a point: connection numbers count from 0 in the order of accepting; towardsServer tells
    // the direction. Called on the forwarding threads, in order for each point and direction.
    using Tap = std::function<void(std::size_t connection, bool towardsServer, Point point, std::string_view bytes)>;

    explicit LoopbackProxy(unsigned short upstreamPort, Shape shape = {});

    unsigned short port() const { return server_.port(); }
    // "http://127.0.0.1:<port>"
    std::string apiBase() const;
    // New connections go to this port from now on.
    void pointAt(unsigned short upstreamPort) { upstream_ = upstreamPort; }
    // The first line of every connection forwarded so far (e.g. "POST /api/support/agent/join HTTP/1.1").
    std::vector<std::string> firstLines() const;
    // Set before the connections to be watched are made.
    void tap(Tap tap) { tap_ = std::move(tap); }

private:
    void forward(Socket& client);

    const Shape shape_;
    std::atomic<unsigned short> upstream_;
    mutable std::mutex lock_;
    std::vector<std::string> firstLines_;
    std::size_t connections_ = 0;
    Tap tap_;
    LoopbackServer server_;  // last: its threads use the members above
};

}  // namespace ondrava::test
