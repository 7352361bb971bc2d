// Asks the desktop, through the RemoteDesktop portal, to let the staff member control this machine: one
// session with the keyboard, the pointer and every monitor as screen-cast sources, so that one dialog asks the
// customer both to share and to allow remote interaction. Such sessions cannot be remembered, so the dialog
// shows each time. Main thread only; done runs once, later, unless the request is destroyed first, which
// closes the session and any dialog still up.
#pragma once

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/portal/OwnedFd.h"
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalStreams.h"

namespace ondrava {

class PortalControlRequest {
public:
    // The customer allowed remote interaction and shared: the started session, its granted streams and the
    // PipeWire connection that reaches them.
    struct Granted {
        std::unique_ptr<PortalSession> session;
        std::vector<PortalStreamInfo> streams;
        OwnedFd pipeWire;
    };
    struct Refused {
        // The customer closed the dialog or shared without allowing remote interaction; otherwise the
        // portal failed.
        bool byCustomer = false;
        std::string message;  // for the log
    };
    using Done = std::function<void(std::variant<Granted, Refused>)>;

    // The input devices asked for: keyboard and pointer.
    static constexpr std::uint32_t keyboardAndPointer = 3;

    PortalControlRequest(QDBusConnection bus, Done done);
    PortalControlRequest(const PortalControlRequest&) = delete;
    PortalControlRequest& operator=(const PortalControlRequest&) = delete;

private:
    void refuse(const PortalError& error);
    void started(PortalStart start);

    std::unique_ptr<PortalSession> session_;
    Done done_;
};

}  // namespace ondrava
