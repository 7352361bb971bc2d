// Small blocking servers for transport tests: each accepted connection runs a test-given handler on a
// thread of its own. Construct and destroy on the test thread; handlers run on their own threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace ondrava::test {

using Socket = boost::asio::ip::tcp::socket;

class LoopbackServer {
public:
    using Handler = std::function<void(Socket&)>;

    // Listens on 127.0.0.1 at a free port.
    explicit LoopbackServer(Handler handler);
    // Stops accepting, shuts down the connections whose handlers still run, and joins every thread.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    unsigned short port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    struct Connection {
        std::unique_ptr<Socket> socket;
        std::thread thread;
        bool done = false;
    };
    void acceptLoop();

    Handler handler_;
    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::list<Connection> connections_;
    std::thread acceptThread_;
};

// A one-way latch with a deadline, for handlers that must wait for the test.
class Gate {
public:
    void open();
    // True once opened; false when the timeout passed first.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A port on 127.0.0.1 on which nothing listens (bound once, then released).
unsigned short closedPort();

struct HttpResult {
    int status = 0;  // 0: no answer
    std::string body;
    std::map<std::string, std::string> headers;
};

// A blocking HTTP/1.1 request on 127.0.0.1, for driving servers from tests. `headers` are set after the
// defaults (Host "127.0.0.1:<port>", a JSON content type) and replace them; an empty value removes one.
HttpResult httpRequest(unsigned short port, const std::string& method, const std::string& target,
                       const std::string& body = {}, const std::map<std::string, std::string>& headers = {});

}  // namespace ondrava::test
