// The server side of one staff console's WebSocket: a snapshot on connect, then every event and the
// latest frame of each agent, and the console's requests run against the control API. Server thread only;
// the connection keeps itself alive while it reads or writes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "devserver/ServerState.h"

namespace ondrava::devserver {

class StaffHub;

class StaffConnection : public std::enable_shared_from_this<StaffConnection> {
public:
    // A request may carry a message to send to an agent, as large as the control API takes.
    static constexpr std::size_t maxIncomingMessageBytes = 17 * 1024 * 1024;
    // Events waiting to go out; a console that reads slower than this is dropped (it reconnects and
    // starts again from a snapshot). Frames never wait here: only the latest of each agent is kept.
    static constexpr std::size_t maxQueuedBytes = 32 * 1024 * 1024;

    StaffConnection(boost::beast::tcp_stream stream, StaffHub& hub, ServerState& state, std::shared_ptr<void> ticket);

    // Completes the upgrade `request` asked for, answering with the staff subprotocol.
    void accept(boost::beast::http::request<boost::beast::http::string_body> request);

    void sendEvent(std::string text);
    // `message` is the frame as the console receives it; it replaces any unsent frame of that agent.
    void sendFrame(std::int64_t agentId, std::shared_ptr<const std::string> message);
    // Ends the connection at once.
    void abort();

private:
    void accepted(boost::system::error_code ec);
    void readNext();
    void handleRequest(const std::string& text);
    void writeNext();

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    StaffHub& hub_;
    ServerState& state_;
    std::shared_ptr<void> ticket_;  // counts this connection against the server's limit
    boost::beast::flat_buffer buffer_;
    std::deque<std::string> events_;
    std::size_t queuedBytes_ = 0;
    std::map<std::int64_t, std::shared_ptr<const std::string>> frames_;
    std::int64_t lastFrameAgent_ = 0;  // frames go out round-robin across agents
    std::shared_ptr<const std::string> writingFrame_;
    bool accepted_ = false;
    bool writing_ = false;
    bool dead_ = false;
};

}  // namespace ondrava::devserver
