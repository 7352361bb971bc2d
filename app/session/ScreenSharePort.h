// Role of the session's screen share coordinator (screen, control, annotations). Owned by one session;
// main thread only, except that sendBinary is called from the capture thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "agent_core/json/ServerFrame.h"

namespace ondrava {

class ScreenSharePort {
public:
    virtual ~ScreenSharePort() = default;

    // Set by the session before any message arrives. sendText sends one JSON text message; sendBinary
    // sends one binary message and tells whether the transport accepted it.
    std::function<void(std::string)> sendText;
    std::function<bool(std::string)> sendBinary;

    // Every server message that the session does not answer itself.
    virtual void handle(const ServerFrame& frame) = 0;
    // Ends sharing, control and annotations without telling the server; runs whatever the state.
    virtual void stopAll(const std::string& reason, const std::optional<std::string>& by) = 0;
};

}  // namespace ondrava
