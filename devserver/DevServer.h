// The development support server: the server side of the agent's protocol (join, redeem, the agent
// WebSocket, support codes) and a JSON control API under /control/, on one loopback port. It runs its
// own network thread; construct, start and stop it from one thread.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "agent_core/config/InviteToken.h"

namespace ondrava::devserver {

struct DevServerOptions {
    std::string host = "127.0.0.1";  // a loopback address, or "localhost"
    unsigned short port = devServerPort;  // 0 picks a free port
    std::ostream* log = nullptr;  // one line per event; null keeps quiet
    // The console key that the control API and the staff channel require; empty picks a random one. A
    // chosen key must satisfy RequestGuard::acceptableKey.
    std::string key;
};

class DevServer {
public:
    explicit DevServer(DevServerOptions options = {});
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds and starts serving. Absent when it runs; otherwise why it could not start (the host is not a
    // loopback address, the chosen key is not acceptable, or the port cannot be bound).
    std::optional<std::string> start();
    // The bound port (useful with port 0); valid after start().
    unsigned short port() const;
    // The console key of this run; valid after start().
    const std::string& key() const;
    // "http://HOST:PORT/#key=KEY": where a person opens the console; valid after start().
    std::string consoleAddress() const;
    // Stops serving and drops every connection. Also done by the destructor.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The address to listen on for `host` when it is a loopback address ("localhost" is 127.0.0.1); absent
// for anything else, so the server can never listen beyond this machine.
std::optional<boost::asio::ip::address> loopbackAddress(std::string_view host);

}  // namespace ondrava::devserver
