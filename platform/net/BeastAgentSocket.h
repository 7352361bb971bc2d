// AgentSocket over Boost.Beast (ws and wss) on the network thread. connect(), send() and close() on the
// main thread; sendBinary() from any thread; text messages are read into frames on the network thread;
// onOpen, onFrame and onClose run on the main thread, each from its own MainQueue task, and the network
// thread stops reading while too much of what it received waits for those tasks. From connect() until it has finished, the socket keeps itself alive.
// The URL carries the agent token: nothing here logs it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "app/base/MainQueue.h"
#include "app/session/AgentSocket.h"
#include "platform/net/NetworkThread.h"

namespace ondrava {

// Time and size limits of one WebSocket connection; the defaults are the application's.
struct WebSocketLimits {
    std::chrono::milliseconds handshake{std::chrono::seconds(60)};   // resolve, connect, TLS, upgrade
    std::chrono::milliseconds idle{std::chrono::seconds(60)};        // silence that ends an open connection
    std::chrono::milliseconds closeGrace{std::chrono::seconds(5)};   // for the closing handshake
    std::size_t maxQueuedTextBytes = 16 * 1024 * 1024;               // text waiting to be sent; more is dropped
};

class BeastAgentSocket final : public AgentSocket, public std::enable_shared_from_this<BeastAgentSocket> {
public:
    // A server message over this size ends the connection (reported as 0).
    static constexpr std::size_t maxIncomingMessageBytes = 4 * 1024 * 1024;
    // Reading stops while more than this many bytes of received messages wait for the main thread, so the
    // server is held back by TCP instead of growing our memory, and goes on once at most the second mark
    // waits. With one message of the largest size on top, at most 8 MiB wait.
    static constexpr std::size_t maxWaitingForMainThreadBytes = 4 * 1024 * 1024;
    static constexpr std::size_t readOnAtWaitingBytes = 1024 * 1024;
    // Binary messages handed over and not yet sent; sendBinary() refuses more.
    static constexpr int maxBinaryInFlight = 2;

    using Limits = WebSocketLimits;

    static std::shared_ptr<BeastAgentSocket> create(std::shared_ptr<NetworkThread> network,
                                                    std::shared_ptr<MainQueue> mainQueue, Limits limits = {});
    ~BeastAgentSocket() override;

    void connect(const std::string& url) override;
    void send(std::string text) override;
    bool sendBinary(std::string data) override;
    void close() override;

    class Link;  // the network-thread half

private:
    struct InFlight {
        std::mutex lock;
        int binary = 0;
    };

    BeastAgentSocket(std::shared_ptr<NetworkThread> network, std::shared_ptr<MainQueue> mainQueue);

    // Main thread, from the link's posted tasks.
    void linkOpened();
    void linkReceived(const ServerFrame& frame);
    void linkEnded();
    void finish(bool tearDownLink);

    std::shared_ptr<NetworkThread> network_;
    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<InFlight> inFlight_ = std::make_shared<InFlight>();
    std::shared_ptr<Link> link_;  // set by create(), never changed
    std::atomic<bool> started_{false};
    std::atomic<bool> closed_{false};
    std::shared_ptr<BeastAgentSocket> self_;  // from connect() until finished; main thread
};

// Makes a new BeastAgentSocket for each connection attempt.
AgentSocketFactory makeBeastAgentSocketFactory(std::shared_ptr<NetworkThread> network,
                                               std::shared_ptr<MainQueue> mainQueue,
                                               BeastAgentSocket::Limits limits = {});

}  // namespace ondrava
