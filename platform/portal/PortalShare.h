// One granted screen cast: the portal session, the PipeWire connection to its streams and its monitors.
// Made on the main thread; shared by the backend and every capture stream of it, so that the session stays
// open while any of them runs. The last owner may let go on any thread: the session is then closed on the
// main thread.
#pragma once

#include <memory>
#include <vector>

#include "app/base/MainQueue.h"
#include "platform/portal/PipeWireConnection.h"
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalStreams.h"

namespace ondrava {

struct PortalShare {
    PortalShare(std::shared_ptr<MainQueue> queue, std::unique_ptr<PortalSession> portalSession,
                std::shared_ptr<PipeWireConnection> pipeWire, std::vector<PortalStreamInfo> granted)
        : mainQueue(std::move(queue)),
          session(std::move(portalSession)),
          connection(std::move(pipeWire)),
          streams(std::move(granted)) {}
    ~PortalShare() {
        mainQueue->post([session = std::shared_ptr<PortalSession>(std::move(session))] {});
    }
    PortalShare(const PortalShare&) = delete;
    PortalShare& operator=(const PortalShare&) = delete;

    const std::shared_ptr<MainQueue> mainQueue;
    std::unique_ptr<PortalSession> session;  // main thread only
    const std::shared_ptr<PipeWireConnection> connection;
    const std::vector<PortalStreamInfo> streams;
};

}  // namespace ondrava
