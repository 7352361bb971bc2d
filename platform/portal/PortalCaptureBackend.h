// The screen source of a Wayland desktop with the desktop portals (GNOME, KDE): the first content() of a
// run opens a ScreenCast session (monitors, one stream each, pointer drawn in, remembered: the saved
// restore token lets later runs share without the system's dialog) and keeps it while streams run; its
// streams are the displays, named from Xwayland's RandR. Called on the main thread as its port says (the
// portal's answers come there too, however long the customer takes); PipeWire and Xwayland work runs on the
// capture queue, which must be the queue the screen capturer was made with.
//
// A refusal of the customer's (Cancel in the dialog) ends content() with an error of captureRefusedDomain.
// Another session with screen-cast sources (a RemoteDesktop one, which asks for input too) can take over
// with useShare(): the next content() and makeStream() use its streams.
#pragma once

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/base/MainQueue.h"
#include "app/screen/CaptureBackend.h"
#include "platform/portal/PortalDisplays.h"
#include "platform/portal/PortalRestoreToken.h"
#include "platform/portal/PortalShare.h"
#include "platform/portal/XwaylandView.h"

namespace ondrava {

class PortalCaptureBackend final : public CaptureBackend, public std::enable_shared_from_this<PortalCaptureBackend> {
public:
    struct Hooks {
        // Just before a share is asked for without a remembered grant, so the system's dialog will show:
        // the customer is told what it is and what to press.
        std::function<void()> beforeDialog;
    };

    static std::shared_ptr<PortalCaptureBackend> create(std::shared_ptr<MainQueue> mainQueue,
                                                        std::shared_ptr<MainQueue> captureQueue, QDBusConnection bus,
                                                        PortalRestoreToken tokens, Hooks hooks,
                                                        std::string xwaylandDisplay = {});
    ~PortalCaptureBackend() override;
    PortalCaptureBackend(const PortalCaptureBackend&) = delete;
    PortalCaptureBackend& operator=(const PortalCaptureBackend&) = delete;

    void content(ContentDone done) override;
    std::variant<std::shared_ptr<CaptureStream>, CaptureError> makeStream(const CaptureFilter& filter,
                                                                         const StreamConfiguration& configuration,
                                                                         StreamOutput output) override;

    // Capture from now on uses `share` (its session must have been started with monitor sources); streams
    // already running keep theirs until they stop. Main thread.
    void useShare(std::shared_ptr<PortalShare> share);
    // Opens the share dialog without a staff member's request (the customer's "Mở cài đặt"), unless a share
    // is open or opening; the grant is remembered and the session closed soon after. Main thread.
    void askAgain();
    // Closes the session unless a stream of it runs idleClose from now (a later call starts the wait
    // afresh). Main thread.
    void releaseWhenIdle();

    // How long a session with no stream running is kept, so that a switch of monitors needs no new one.
    static constexpr Duration idleClose = std::chrono::seconds(3);

private:
    PortalCaptureBackend(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<MainQueue> captureQueue,
                         QDBusConnection bus, PortalRestoreToken tokens, Hooks hooks, std::string xwaylandDisplay);

    void openShare();
    void selectSources(const PortalSourceOptions& sources);
    void startShare();
    void opened(std::vector<PortalStreamInfo> streams);
    void failed(const PortalError& error);
    void answer(ContentDone done);

    const std::shared_ptr<MainQueue> mainQueue_;
    const std::shared_ptr<MainQueue> captureQueue_;
    QDBusConnection bus_;
    PortalRestoreToken tokens_;
    const Hooks hooks_;
    const std::shared_ptr<XwaylandView> xwayland_;  // capture queue only

    std::shared_ptr<PortalShare> share_;
    std::unique_ptr<PortalSession> opening_;
    std::vector<ContentDone> waiting_;
    Timer idleTimer_;

    // The displays of the last content() answer, written on the capture queue, read by makeStream().
    struct Listed {
        std::mutex lock;
        std::shared_ptr<PortalShare> share;
        std::vector<PortalDisplay> displays;
    };
    const std::shared_ptr<Listed> listed_ = std::make_shared<Listed>();
};

}  // namespace ondrava
