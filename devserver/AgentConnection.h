// The server side of one agent WebSocket: the greeting, the agent's messages handed to ServerState, and
// goodbyes and drops driven by it. Server thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "devserver/ServerState.h"

namespace ondrava::devserver {

class AgentConnection : public AgentLink, public std::enable_shared_from_this<AgentConnection> {
public:
    // The agent's messages may be as large as the agent itself accepts.
    static constexpr std::size_t maxIncomingMessageBytes = 4 * 1024 * 1024;
    // Text waiting to go out; an agent that reads slower than this is dropped.
    static constexpr std::size_t maxQueuedBytes = 64 * 1024 * 1024;

    AgentConnection(boost::beast::tcp_stream stream, ServerState& state, std::int64_t agentId,
                    std::shared_ptr<void> ticket);

    // Completes the upgrade that `request` asked for; messages sent before it completes wait.
    void accept(boost::beast::http::request<boost::beast::http::string_body> request);

    void sendText(std::string text) override;
    void byeAndClose(std::string reason) override;
    void drop(bool closeFrame) override;

private:
    void accepted(boost::system::error_code ec);
    void readNext();
    void writeNext();
    void startClose(boost::beast::websocket::close_code code);
    void graceThenAbort();
    void abort();
    void gone();

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    ServerState& state_;
    std::int64_t agentId_;
    std::shared_ptr<void> ticket_;  // counts this connection against the server's limit
    boost::asio::steady_timer timer_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    bool accepted_ = false;
    bool writing_ = false;
    bool closing_ = false;  // no more messages; close once the queue is sent
    bool closeStarted_ = false;
    bool dead_ = false;
    bool goneReported_ = false;
};

}  // namespace ondrava::devserver
