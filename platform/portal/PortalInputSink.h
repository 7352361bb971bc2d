// Where the portal's input calls go: the RemoteDesktop session that the customer allowed to take input, if
// one is running. Main thread only; shared by the event poster and whoever starts that session.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/portal/PortalInputTranslation.h"

namespace ondrava {

class PortalInputSink {
public:
    virtual ~PortalInputSink() = default;
    // Names the session that takes input now, another number for each new one; 0 while none does.
    virtual std::uint64_t session() const = 0;
    // The streams of that session, where pointer motion is placed.
    virtual std::vector<PortalStream> streams() const = 0;
    // Sends one call to that session, after every call sent before it; returns at once. Dropped while there
    // is no session.
    virtual void send(const PortalInput& call) = 0;
    // Calls sent that have not gone out to the session yet go nowhere, except those that let go of a button or
    // key: its press may be on the desktop already, and one let go that is not down is ignored there.
    virtual void dropQueued() = 0;
};

}  // namespace ondrava
