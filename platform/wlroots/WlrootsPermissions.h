// Permissions of a wlroots compositor: it asks nobody, so a right is there exactly when the compositor
// offers its protocol (screen copying to be viewed; virtual pointer and keyboard to be controlled) and the
// connection stands. The request variants log once what is missing. Main thread only; owned by the runtime.
#pragma once

#include <memory>

#include "app/base/Permissions.h"
#include "app/session/AgentLog.h"
#include "platform/wayland/WaylandConnection.h"

namespace ondrava {

class WlrootsPermissions final : public Permissions {
public:
    explicit WlrootsPermissions(std::shared_ptr<WaylandConnection> connection, AgentLog* log = &AgentLog::shared());

    bool screenCaptureGranted() override;
    void requestScreenCapture() override;
    bool accessibilityTrusted(bool prompt) override;

private:
    const std::shared_ptr<WaylandConnection> connection_;
    AgentLog* const log_;
    bool toldScreen_ = false;
    bool toldInput_ = false;
};

}  // namespace ondrava
