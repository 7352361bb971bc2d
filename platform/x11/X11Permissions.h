// Permissions of an X11 desktop: screen recording needs a reachable X server with RandR 1.5 (the capture's
// one required extension), input needs XTEST. X has no dialog to grant either, so the request variants log
// once what is missing. Main thread only; owned by the application's runtime.
#pragma once

#include <optional>
#include <string>

#include "app/base/Permissions.h"
#include "app/session/AgentLog.h"

namespace ondrava {

class X11Permissions final : public Permissions {
public:
    // displayName empty: the DISPLAY of the environment.
    explicit X11Permissions(std::string displayName = {}, AgentLog* log = &AgentLog::shared());

    bool screenCaptureGranted() override;
    void requestScreenCapture() override;
    bool accessibilityTrusted(bool prompt) override;

private:
    struct Server {
        bool randr15 = false;
        bool xtest = false;
    };

    // What the server offers; absent while it cannot be reached. A reached server's answer is kept: its
    // extensions do not change while it runs.
    const std::optional<Server>& server();

    const std::string displayName_;
    AgentLog* const log_;
    std::optional<Server> server_;
    bool toldScreen_ = false;
    bool toldInput_ = false;
};

}  // namespace ondrava
