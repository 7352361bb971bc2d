#include "agent/WlrootsPlatform.h"

#include "agent/NoCustomerInput.h"
#include "agent/NoEventPoster.h"
#include "app/control/IdleButtonRelease.h"
#include "app/screen/CaptureThread.h"
#include "app/session/AgentLog.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wlroots/WlrScreencopyCaptureBackend.h"
#include "platform/wlroots/WlrVirtualInputPoster.h"
#include "platform/wlroots/WlrootsPermissions.h"
#include "platform/wlroots/WlrootsPlatformTexts.h"
#include "platform/x11/X11OwnWindowTracker.h"

namespace ondrava {
namespace {

// The staff side's input goes through a virtual pointer and keyboard of our own, on a connection of their
// own so that it never waits behind the capture; the pointer spans the outputs as the shared connection
// reports them. No customer presses can be seen here, so a staff-held button standing still is let go.
std::shared_ptr<EventPoster> openPoster(const PlatformContext& context,
                                        const std::shared_ptr<WaylandConnection>& connection) {
    auto poster = WlrVirtualInputPoster::open();
    if (!poster) return std::make_shared<NoEventPoster>();
    poster->setOutputs(connection->outputs());
    connection->whenOutputsChange([weakPoster = std::weak_ptr(poster), weakConnection = std::weak_ptr(connection)] {
        const auto p = weakPoster.lock();
        const auto c = weakConnection.lock();
        if (p && c) p->setOutputs(c->outputs());
    });
    return std::make_shared<IdleButtonRelease>(std::move(poster), context.queue);
}

}  // namespace

std::optional<PlatformServices> openWlrootsPlatform(const PlatformContext& context) {
    auto opened = WaylandConnection::open();
    if (auto* error = std::get_if<std::string>(&opened)) {
        AgentLog::shared().add("[màn hình] Wayland: " + *error + ".");
        return std::nullopt;
    }
    auto connection = std::get<std::shared_ptr<WaylandConnection>>(std::move(opened));
    if (!connection->advertises("zwlr_screencopy_manager_v1") ||
        !connection->advertises("zwlr_virtual_pointer_manager_v1")) {
        return std::nullopt;
    }
    AgentLog::shared().add("[màn hình] Trình quản lý cửa sổ họ wlroots: chụp màn hình và điều khiển qua giao thức "
                           "riêng của nó.");
    PlatformServices services;
    // Our windows live on Xwayland (the DISPLAY of the environment), where their rectangles are known; the
    // compositor draws them into every copy, so each stream paints them over.
    auto ownWindows = [](const std::vector<std::int64_t>& processIds) {
        auto tracker = std::make_shared<X11OwnWindowTracker>(std::string(), processIds);
        return WlrCoverFinder([tracker](const GlobalRect& area) { return tracker->covering(area); });
    };
    services.captureBackend =
        std::make_shared<WlrScreencopyCaptureBackend>(context.captureQueue, connection, std::move(ownWindows));
    services.poster = openPoster(context, connection);
    services.customerInput = std::make_shared<NoCustomerInput>();
    services.permissions = std::make_shared<WlrootsPermissions>(connection);
    services.texts = std::make_shared<WlrootsPlatformTexts>();
    return services;
}

}  // namespace ondrava
