// AgentSocket whose connection the test drives: open(), receive() and drop() play the server's side;
// receive() hands on the frame its text reads as, and nothing for one that is not a frame, as the real socket does.
// Like the real socket, close() reports onClose later, from a task on the given queue. Test thread only,
// except sendBinary(), which any thread may call.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/MainQueue.h"
#include "app/session/AgentSocket.h"

namespace ondrava {

class FakeAgentSocket : public AgentSocket, public std::enable_shared_from_this<FakeAgentSocket> {
public:
    explicit FakeAgentSocket(MainQueue& queue) : queue_(queue) {}

    void connect(const std::string& url) override;
    void send(std::string text) override;
    bool sendBinary(std::string data) override;
    void close() override;

    // The server's side.
    void open();
    void receive(const std::string& text);
    // The connection ends with this status (0, or a refused handshake's 401/403/404/410).
    void drop(int status);

    std::optional<std::string> url;
    std::vector<std::string> texts;
    std::atomic<bool> acceptBinary = true;
    bool closedByOwner = false;
    std::vector<std::string> binaries() const;

private:
    void finish(int status);

    MainQueue& queue_;
    std::atomic<bool> finished_ = false;
    mutable std::mutex binariesLock_;
    std::vector<std::string> binaries_;
};

// Makes FakeAgentSockets for a session and keeps each one for the test to drive.
class FakeSocketFactory {
public:
    explicit FakeSocketFactory(MainQueue& queue) : queue_(queue) {}
    AgentSocketFactory factory();
    std::vector<std::shared_ptr<FakeAgentSocket>> made;
    FakeAgentSocket& last() { return *made.back(); }

private:
    MainQueue& queue_;
};

}  // namespace ondrava
