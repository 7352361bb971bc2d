// One WebSocket connection attempt, never reused. The owner sets the callbacks, then calls connect() on the
// main thread; callbacks run on the main thread; sendBinary() may be called from any thread. Text messages
// are read into frames before they reach the main thread: one that is not a frame is dropped there.
// Real adapter: BeastAgentSocket (platform/net); fake: tests/fakes/FakeAgentSocket.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent_core/json/ServerFrame.h"

namespace ondrava {

class AgentSocket {
public:
    virtual ~AgentSocket() = default;

    std::function<void()> onOpen;
    std::function<void(const ServerFrame&)> onFrame;
    // Exactly once per connected socket, from its own main-queue task: 401/403/404/410 when the handshake
    // was refused with that status, else 0.
    std::function<void(int)> onClose;

    virtual void connect(const std::string& url) = 0;
    // Does nothing once finished; send errors are never reported.
    virtual void send(std::string text) = 0;
    // False when finished or when two binary messages are still in flight (the message is dropped).
    virtual bool sendBinary(std::string data) = 0;
    // Close code 1000; does nothing once finished.
    virtual void close() = 0;
};

using AgentSocketFactory = std::function<std::shared_ptr<AgentSocket>()>;

}  // namespace ondrava
