// A TCP forwarder on loopback between the agent and a server. It forwards new connections to whichever
// server port it is pointed at (none answering: the connection is closed at once, as a server that is down
// would), records the first line each connection sends, and can shape both directions to a bit rate and a
// one-way latency. Construct, point and destroy on the test thread; it forwards on threads of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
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

    explicit LoopbackProxy(unsigned short upstreamPort, Shape shape = {});

    unsigned short port() const { return server_.port(); }
    // "http://127.0.0.1:<port>"
    std::string apiBase() const;
    // New connections go to this port from now on.
    void pointAt(unsigned short upstreamPort) { upstream_ = upstreamPort; }
    // The first line of every connection forwarded so far (e.g. "POST /api/support/agent/join HTTP/1.1").
    std::vector<std::string> firstLines() const;

private:
    void forward(Socket& client);

    const Shape shape_;
    std::atomic<unsigned short> upstream_;
    mutable std::mutex lock_;
    std::vector<std::string> firstLines_;
    LoopbackServer server_;  // last: its threads use the members above
};

}  // namespace ondrava::test
