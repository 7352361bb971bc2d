// One accepted WebSocket of an agent, as the server's state drives it. Server thread only; the state
// holds each link while it is the agent's live connection.
#pragma once

#include <string>

namespace ondrava::devserver {

class AgentLink {
public:
    virtual ~AgentLink() = default;
    virtual void sendText(std::string text) = 0;
    // Sends {"type":"bye","reason":…}, then closes with code 1000 (the connection is dropped if the
    // agent does not finish the closing handshake within a few seconds).
    virtual void byeAndClose(std::string reason) = 0;
    // Ends the connection without a goodbye: the TCP connection at once, or a close frame (1001).
    virtual void drop(bool closeFrame) = 0;
};

}  // namespace ondrava::devserver
