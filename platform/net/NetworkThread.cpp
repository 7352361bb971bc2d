#include "platform/net/NetworkThread.h"

#include <openssl/ssl.h>

#include "platform/net/Tls.h"

namespace ondrava {

NetworkThread::NetworkThread()
    : work_(boost::asio::make_work_guard(context_)), tls_(makeClientTlsContext()) {
    thread_ = std::thread([this] { context_.run(); });
}

NetworkThread::~NetworkThread() {
    // Outstanding requests and sockets are abandoned: their handlers are destroyed without running.
    work_.reset();
    context_.stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace ondrava
