// The process-wide network thread: one Asio io_context run by one thread, and the TLS client context that
// every https/wss connection uses. Construct and destroy it on the main thread; context() may be used
// from any thread to post work. It must outlive every client and socket made with it (they hold it).
#pragma once

#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

namespace ondrava {

class NetworkThread {
public:
    // Starts the thread. The TLS context trusts the system's certificate store only (OpenSSL's default
    // verify paths), verifies every peer and refuses protocols older than TLS 1.2; there is no setting
    // that turns verification off.
    NetworkThread();
    ~NetworkThread();
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    boost::asio::io_context& context() { return context_; }
    // Network thread only (the context is not locked).
    boost::asio::ssl::context& tls() { return tls_; }
    bool onThisThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    boost::asio::io_context context_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::ssl::context tls_;
    std::thread thread_;
};

}  // namespace ondrava
