/*
 * Stands in for the agent's socket in tests: texts and binaries sent are kept until the connection
 * finishes, while open(), receive() and drop() act as the server. Every ending goes through
 * finish(), which stops later sends at once but reports onClose only from a queued task.
 */
#include "fakes/FakeAgentSocket.h"

namespace ondrava {

void FakeAgentSocket::connect(const std::string& to) { url = to; }

void FakeAgentSocket::send(std::string text) {
    if (!finished_) texts.push_back(std::move(text));
}

bool FakeAgentSocket::sendBinary(std::string data) {
    if (finished_ || !acceptBinary) return false;
    std::lock_guard guard(binariesLock_);
    binaries_.push_back(std::move(data));
    return true;
}

std::vector<std::string> FakeAgentSocket::binaries() const {
    std::lock_guard guard(binariesLock_);
    return binaries_;
}

void FakeAgentSocket::close() {
    if (finished_) return;
    closedByOwner = true;
    finish(0);
}

void FakeAgentSocket::open() {
    if (onOpen) onOpen();
}

void FakeAgentSocket::receive(const std::string& text) {
    if (finished_ || !onFrame) return;
    if (const auto frame = ServerFrame::from(text)) onFrame(*frame);
}

void FakeAgentSocket::drop(int status) { finish(status); }

void FakeAgentSocket::finish(int status) {
    if (finished_) return;
    finished_ = true;
    // shared_from_this keeps the socket alive until the task runs; this needs a shared_ptr owner,
    // which the factory gives.
    queue_.post([self = shared_from_this(), status] {
        if (self->onClose) self->onClose(status);
    });
}

AgentSocketFactory FakeSocketFactory::factory() {
    return [this] {
        auto socket = std::make_shared<FakeAgentSocket>(queue_);
        made.push_back(socket);
        return socket;
    };
}

}  // namespace ondrava
