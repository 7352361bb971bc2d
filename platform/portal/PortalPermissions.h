// Permissions of a Wayland desktop with the desktop portals: the screen may be recorded when the ScreenCast
// portal (version 4) answers and PipeWire runs; input may be posted when the RemoteDesktop portal is there.
// The customer's own grant is asked by the portal's dialog when a share starts; "Mở cài đặt" asks it again.
// Main thread only. The first check waits briefly for the portal; later checks answer from what was last
// read and read again in the background, so the window's two-second refresh never waits on D-Bus.
#pragma once

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/MainQueue.h"
#include "app/base/Permissions.h"
#include "app/session/AgentLog.h"
#include "platform/portal/PortalControlRequest.h"
#include "platform/portal/PortalSessionInput.h"
#include "platform/portal/PortalShare.h"

namespace ondrava {

class PortalPermissions final : public Permissions, public std::enable_shared_from_this<PortalPermissions> {
public:
    struct Found {
        bool screenCast = false;     // ScreenCast portal, version 4 or later
        bool remoteDesktop = false;  // RemoteDesktop portal
        bool pipeWire = false;       // the PipeWire daemon's socket
    };

    // askAgain: opens the portal's share dialog again (the capture backend's).
    static std::shared_ptr<PortalPermissions> create(std::shared_ptr<MainQueue> queue, QDBusConnection bus,
                                                     std::function<void()> askAgain,
                                                     AgentLog* log = &AgentLog::shared());

    bool screenCaptureGranted() override;
    void requestScreenCapture() override;
    bool accessibilityTrusted(bool prompt) override;
    // Control asks the customer through the RemoteDesktop portal's dialog (share, and allow remote
    // interaction) unless a session that takes input still runs; the granted session becomes the capture's
    // share and the input's target.
    Withdraw requestControl(ControlAnswer answer) override;

    struct Control {
        std::shared_ptr<PortalSessionInput> input;
        // Hands a granted share to the capture, which keeps it open while its streams run.
        std::function<void(std::shared_ptr<PortalShare>)> useShare;
        // Runs before the system's dialog opens, for the customer to read what it is and what to press.
        std::function<void()> beforeDialog;
    };
    // Without it, control is declined.
    void setControl(Control control) { control_ = std::move(control); }

    // Whether PipeWire's socket is where the environment puts it (PIPEWIRE_REMOTE, else pipewire-0 under
    // XDG_RUNTIME_DIR).
    static bool pipeWireSocketPresent();

private:
    PortalPermissions(std::shared_ptr<MainQueue> queue, QDBusConnection bus, std::function<void()> askAgain,
                      AgentLog* log);
    const Found& found();
    void refresh();

    const std::shared_ptr<MainQueue> queue_;
    QDBusConnection bus_;
    const std::function<void()> askAgain_;
    AgentLog* const log_;
    std::optional<Found> found_;
    bool refreshing_ = false;
    TimePoint lastRead_{};
    bool toldScreen_ = false;
    bool toldInput_ = false;
    Control control_;
    // The request under way; a newer one, or withdrawing, closes it with its dialog.
    std::shared_ptr<PortalControlRequest> controlRequest_;
};

}  // namespace ondrava
