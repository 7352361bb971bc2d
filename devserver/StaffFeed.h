// What the staff channel hears of the server's state as it changes. Server thread only; whoever sets a
// feed on the state keeps it alive while it is set.
#pragma once

#include <cstdint>
#include <string_view>

#include "devserver/JsonBody.h"

namespace ondrava::devserver {

class StaffFeed {
public:
    virtual ~StaffFeed() = default;
    // One event object with an "event" member: "agent", "session", "code", "text" (from an agent),
    // "sent" (to an agent) or "reset".
    virtual void event(const json& event) = 0;
    // A valid screen frame an agent sent, exactly as it arrived.
    virtual void frame(std::int64_t agentId, std::string_view frame) = 0;
};

}  // namespace ondrava::devserver
