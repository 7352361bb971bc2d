#include "agent/WlrootsPlatform.h"

#include <QGuiApplication>
#include <QScreen>

#include "agent/NoCustomerInput.h"
#include "agent/NoEventPoster.h"
#include "app/control/IdleButtonRelease.h"
#include "app/screen/CaptureThread.h"
#include "app/session/AgentLog.h"
#include "platform/portal/XwaylandView.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wlroots/WlrScreencopyCaptureBackend.h"
#include "platform/wlroots/WlrOutputs.h"
#include "platform/wlroots/WlrVirtualInputPoster.h"
#include "platform/wlroots/WlrootsPermissions.h"
#include "platform/wlroots/WlrootsPlatformTexts.h"

namespace ondrava {
namespace {

std::vector<GlobalRect> xwaylandCovers(XwaylandView& xwayland, const GlobalRect& area) {
    const X11Rect box{static_cast<std::int64_t>(area.x), static_cast<std::int64_t>(area.y),
                      static_cast<std::int64_t>(area.width), static_cast<std::int64_t>(area.height)};
    std::vector<GlobalRect> rects;
    for (const auto& r : xwayland.ownWindowRects(box)) {
        rects.push_back({static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                         static_cast<double>(r.height)});
    }
    return rects;
}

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

// Display ids here are the compositor's output names, which Xwayland does not know; Xwayland lays its screens
// out as the compositor lays out the outputs, so the screen at the output's place is the one.
QScreen* xwaylandScreenFor(const WaylandConnection& connection, std::uint32_t displayId) {
    const auto output = wlrOutputById(connection.outputs(), displayId);
    if (!output) return nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        if (g.x() == output->x && g.y() == output->y) return screen;
    }
    return nullptr;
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
    // compositor draws them into every copy, so each stream paints those that take input over. The annotation
    // overlay is left in the picture, as on the portal path.
    auto ownWindows = [](const std::vector<std::int64_t>&) {
        auto xwayland = std::make_shared<XwaylandView>();
        return WlrCoverFinder([xwayland](const GlobalRect& area) { return xwaylandCovers(*xwayland, area); });
    };
    services.captureBackend =
        std::make_shared<WlrScreencopyCaptureBackend>(context.captureQueue, connection, std::move(ownWindows));
    services.poster = openPoster(context, connection);
    services.customerInput = std::make_shared<NoCustomerInput>();
    services.permissions = std::make_shared<WlrootsPermissions>(connection);
    services.texts = std::make_shared<WlrootsPlatformTexts>();
    services.screenFor = [connection](std::uint32_t displayId) { return xwaylandScreenFor(*connection, displayId); };
    return services;
}

}  // namespace ondrava
