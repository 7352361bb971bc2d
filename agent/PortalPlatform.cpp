#include "agent/PortalPlatform.h"

#include <QDBusConnection>

#include "agent/NoCustomerInput.h"
#include "app/control/IdleButtonRelease.h"
#include "app/screen/CaptureThread.h"
#include "app/session/AgentLog.h"
#include "platform/portal/PortalCaptureBackend.h"
#include "platform/portal/PortalEventPoster.h"
#include "platform/portal/PortalPermissions.h"
#include "platform/portal/PortalSessionInput.h"
#include "platform/wayland/WaylandPlatformTexts.h"
#include "platform/x11/X11ActiveWindowFollower.h"

namespace ondrava {

std::optional<PlatformServices> openPortalPlatform(const PlatformContext& context) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        AgentLog::shared().add("[lỗi] Không kết nối được với D-Bus của phiên Wayland này — không chia sẻ được màn hình.");
        return std::nullopt;
    }
    PlatformServices services;
    auto texts = std::make_shared<WaylandPlatformTexts>();
    PortalCaptureBackend::Hooks hooks;
    // Before the system's dialog covers the screen, the customer reads what it is and what to press.
    hooks.beforeDialog = [texts, notice = services.notice] {
        AgentLog::shared().add(texts->firstUse());
        notice->post(texts->firstUse());
    };
    auto backend = PortalCaptureBackend::create(context.queue, context.captureQueue, bus, PortalRestoreToken(),
                                                std::move(hooks));
    const std::weak_ptr<PortalCaptureBackend> weak = backend;
    auto permissions = PortalPermissions::create(context.queue, bus, [weak] {
        if (auto capture = weak.lock()) capture->askAgain();
    });
    // Control's session carries the monitors too: the capture moves onto it, and input goes to it.
    auto input = std::make_shared<PortalSessionInput>();
    permissions->setControl({input,
                             [weak](std::shared_ptr<PortalShare> share) {
                                 if (auto capture = weak.lock()) capture->useShare(std::move(share));
                             },
                             [texts, notice = services.notice] {
                                 AgentLog::shared().add(texts->controlDialogComing());
                                 notice->post(texts->controlDialogComing());
                             }});
    services.permissions = std::move(permissions);
    services.captureBackend = std::move(backend);
    // The desktop cannot tell the customer's own presses from ours: a staff-held button standing still is let
    // go, so that the customer's next press reaches what is under it, "Dừng" above all.
    services.poster = std::make_shared<IdleButtonRelease>(std::make_shared<PortalEventPoster>(context.queue, std::move(input)),
                                                          context.queue);
    // Mutter gives a shown Xwayland window every press over it, whatever its input shape: the overlay, shown
    // while a drawing is, would keep the staff member's clicks from the customer's windows.
    services.overlayMakesWay = true;
    services.customerInput = std::make_shared<NoCustomerInput>();
    // Our windows are on Xwayland, whose window manager is the compositor: it says at once when the keyboard
    // goes to one of the desktop's own windows, while the toolkit waits a moment before it lets ours go.
    services.activeApplication = X11ActiveWindowFollower::open();
    services.texts = std::move(texts);
    return services;
}

}  // namespace ondrava
