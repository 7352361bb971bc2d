/*
 * Builds the agent's shared services once and hands out support sessions built on them. `create`
 * needs an X display and a windowing adapter; on Wayland with a sway socket it wraps the windowing
 * and active-application adapters in sway ones. It then makes the network thread, main queue, HTTP
 * client, capture thread and encoder. It tries the wlroots adapters before the portal ones on
 * Wayland and uses the X11 adapters otherwise. `makeSession` assembles each session from these
 * shared pieces and keeps only a weak reference. The destructor uses those references to end
 * sessions, then waits for sockets to release the network thread.
 */
#include "agent/AgentRuntime.h"

#include <algorithm>

#include <QCoreApplication>
#include <QGuiApplication>

#include "app/base/QtMainQueue.h"
#include "app/control/OwnWindowRects.h"
#include "app/control/QtActiveApplication.h"
#include "app/control/ScreenFor.h"
#include "agent/PortalPlatform.h"
#include "agent/WlrootsPlatform.h"
#include "agent/X11Platform.h"
#include "app/screen/CaptureThread.h"
#include "app/screen/ScreenShare.h"
#include "app/screen/SplicingJpegEncoder.h"
#include "app/session/AgentLog.h"
#include "app/ui/PromptPanelAsker.h"
#include "platform/net/BeastAgentSocket.h"
#include "platform/net/BeastHttpClient.h"
#include "platform/net/NetworkThread.h"
#include "platform/wlroots/SwayActiveApplication.h"
#include "platform/wlroots/SwayDesktopWindowing.h"
#include "platform/x11/X11DesktopWindowing.h"

namespace ondrava {

// Returns null at any of three points: no X display, the windowing adapter failing to open, or no
// platform adapters; only the first logs here.
std::unique_ptr<AgentRuntime> AgentRuntime::create(DesktopKind kind) {
    // Our windows are X windows on every desktop (Xwayland on a Wayland one).
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display()) {
        AgentLog::shared().add("[lỗi] Ứng dụng cần một màn hình X (biến DISPLAY) để chạy.");
        return nullptr;
    }
    std::shared_ptr<DesktopWindowing> desktop = X11DesktopWindowing::open();
    if (!desktop) return nullptr;
    std::shared_ptr<const ActiveApplication> activeApplication = std::make_shared<QtActiveApplication>();
    // sway places floating Xwayland windows itself, and knows which window has the keyboard when Xwayland
    // does not; its IPC socket is how a client learns and asks.
    if (const QByteArray swaySocket = qgetenv("SWAYSOCK"); kind == DesktopKind::wayland && !swaySocket.isEmpty()) {
        // The sway adapters take the X ones as their inner adapters, so both layers stay in use.
        desktop = std::make_shared<SwayDesktopWindowing>(std::move(desktop), swaySocket.toStdString());
        activeApplication = std::make_shared<SwayActiveApplication>(std::move(activeApplication), swaySocket.toStdString());
    }

    // The constructor is private, so `std::make_unique` cannot reach it from here; plain `new`
    // inside a member can.
    std::unique_ptr<AgentRuntime> runtime(new AgentRuntime());
    AgentRuntime& r = *runtime;
    r.network_ = std::make_shared<NetworkThread>();
    r.queue_ = std::make_shared<QtMainQueue>();
    // The log posts through this queue from now on; the destructor resets it to null before the
    // queue can go.
    AgentLog::shared().setMainQueue(r.queue_);
    r.http_ = std::make_shared<BeastHttpClient>(r.network_, r.queue_);
    r.captureQueue_ = std::make_shared<CaptureThread>();
    r.encoder_ = std::make_shared<SplicingJpegEncoder>(&BandPool::shared());
    r.desktop_ = std::move(desktop);
    r.prompts_ = std::make_shared<PromptPanelAsker>(r.queue_);
    r.activeApplication_ = std::move(activeApplication);

    const PlatformContext context{r.queue_, r.captureQueue_};
    std::optional<PlatformServices> platform;
    if (kind == DesktopKind::wayland) {
        platform = openWlrootsPlatform(context);
        // A failed Wayland connection, or a compositor lacking the screencopy or virtual-pointer
        // protocol, falls through to the portal path.
        if (!platform) platform = openPortalPlatform(context);
    } else {
        platform = openX11Platform(context);
    }
    if (!platform) return nullptr;
    // Adapters that supply their own answer replace the Qt or sway one chosen above; a null one
    // leaves that choice in place.
    if (platform->activeApplication) r.activeApplication_ = platform->activeApplication;
    r.platform_ = std::move(*platform);
    return runtime;
}

AgentRuntime::~AgentRuntime() {
    for (const auto& weak : sessions_) {
        // The `ended` check keeps a session that already finished from being ended twice.
        if (auto session = weak.lock(); session && !session->ended()) session->end();
    }
    // A socket holds the network thread until its close has finished; letting the thread go from its own
    // last handler would leave it joining itself. Everyone else has let go once only this runtime and the
    // HTTP client hold it.
    const auto deadline = Clock::now() + closeWait;
    // Two references remain once everyone else has let go: `network_` itself and the HTTP client,
    // which was built with it. Pumping events lets closing sockets run their main-queue handlers
    // and drop theirs. After `closeWait` the loop gives up, and the members are destroyed anyway.
    while (network_.use_count() > 2 && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    AgentLog::shared().setMainQueue(nullptr);
}

std::shared_ptr<MainQueue> AgentRuntime::queue() const { return queue_; }

std::shared_ptr<HttpClient> AgentRuntime::http() const { return http_; }

std::shared_ptr<Permissions> AgentRuntime::permissions() const { return platform_.permissions; }

std::shared_ptr<const PlatformTexts> AgentRuntime::texts() const { return platform_.texts; }

std::shared_ptr<SystemNotice> AgentRuntime::notice() const { return platform_.notice; }

std::shared_ptr<SupportSession> AgentRuntime::makeSession(AgentConfig config, Credential credential) {
    ScreenShare::Services share;
    share.queue = queue_;
    // Each session gets its own capturer, while the capture thread, backend and encoder are shared
    // by all sessions.
    share.capturer = ScreenCapturer::create(queue_, captureQueue_, platform_.captureBackend, encoder_);
    share.desktop = desktop_;
    share.screenFor = platform_.screenFor;
    share.poster = platform_.poster;
    share.activeApplication = activeApplication_;
    share.customerInput = platform_.customerInput;
    share.prompts = prompts_;
    share.permissions = platform_.permissions;
    share.texts = platform_.texts;
    share.topLevelWindows = ownWindowRects;
    share.overlayMakesWay = platform_.overlayMakesWay;

    SupportSession::Services services;
    services.queue = queue_;
    services.http = http_;
    // Each socket made by this factory holds `network_`, which raises the use count the destructor
    // waits on.
    services.makeSocket = makeBeastAgentSocketFactory(network_, queue_);
    services.screen = ScreenShare::create(std::move(share));
    services.prompts = prompts_;
    services.texts = platform_.texts;
    auto session = SupportSession::create(std::move(config), std::move(credential), std::move(services));

    // The caller owns the session; expired entries are pruned first so the list does not grow with
    // finished sessions.
    std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
    sessions_.push_back(session);
    return session;
}

}  // namespace ondrava
