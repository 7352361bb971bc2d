// The screen share coordinator of one support session: consent, capture, overlay, stop bar, annotations
// and the grant of remote control. Made with create() and owned by the session; every call on the main
// thread. It owns its capturer, overlay, stop bar and injector for its whole life; the callbacks it hands
// them hold it weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent_core/json/JsonValue.h"
#include "agent_core/screen/ScreenStartRequest.h"
#include "app/annotations/AnnotationOverlay.h"
#include "app/base/MainQueue.h"
#include "app/base/Permissions.h"
#include "app/base/PlatformTexts.h"
#include "app/control/ActiveApplication.h"
#include "app/control/CustomerInput.h"
#include "app/control/EventPoster.h"
#include "app/control/InputInjector.h"
#include "app/screen/ScreenCapturer.h"
#include "app/session/AgentLog.h"
#include "app/session/PromptAsker.h"
#include "app/session/ScreenSharePort.h"
#include "app/ui/StopBar.h"
#include "app/windowing/DesktopWindowing.h"

namespace ondrava {

class ScreenShare final : public ScreenSharePort, public std::enable_shared_from_this<ScreenShare> {
public:
    // The Qt screen that shows a system display id, or null (screenFor in production).
    using ScreenLookup = std::function<QScreen*(std::uint32_t displayId)>;

    // What the coordinator works with; every member is required.
    struct Services {
        std::shared_ptr<MainQueue> queue;
        // A capturer of its own, made for this coordinator: it takes over the capturer's callbacks.
        std::shared_ptr<ScreenCapturer> capturer;
        std::shared_ptr<DesktopWindowing> desktop;
        ScreenLookup screenFor;
        std::shared_ptr<EventPoster> poster;
        std::shared_ptr<const ActiveApplication> activeApplication;
        // The customer's own presses, which win over the staff member's input.
        std::shared_ptr<CustomerInput> customerInput;
        std::shared_ptr<PromptAsker> prompts;
        std::shared_ptr<Permissions> permissions;
        std::shared_ptr<const PlatformTexts> texts;
        // The frames of the application's visible top-level windows that take input (ownWindowRects in
        // production); the stop bar's panel is added to them.
        std::function<std::vector<GlobalRect>()> topLevelWindows;
        // Where a shown window takes every press over it whatever its input shape (mutter's Xwayland), the
        // annotation overlay steps out of the way of the staff member's presses.
        bool overlayMakesWay = false;
        AgentLog* log = &AgentLog::shared();
    };

    static constexpr Duration consentTimeout = std::chrono::seconds(60);
    // After each press of the customer's own, how long the staff member's input is refused: long enough for
    // the customer's next click to reach what it is aimed at, the stop bar above all.
    static constexpr Duration customerHoldOff = std::chrono::seconds(1);

    static std::shared_ptr<ScreenShare> create(Services services);
    // Lets go of anything the staff member still holds; tells no one.
    ~ScreenShare() override;
    ScreenShare(const ScreenShare&) = delete;
    ScreenShare& operator=(const ScreenShare&) = delete;

    void handle(const ServerFrame& frame) override;
    // Ends sharing and control and reports "stopped"; nothing while neither sharing nor starting.
    void stop(const std::string& reason, const std::optional<std::string>& by);
    void stopAll(const std::string& reason, const std::optional<std::string>& by) override;

    bool sharing() const { return sharing_; }
    bool starting() const { return starting_; }
    bool asking() const { return asking_; }
    bool approved() const { return approved_; }
    bool controlGranted() const { return controlGranted_; }
    const std::optional<ScreenStartRequest>& request() const { return request_; }
    ScreenCapturer& capturer() { return *capturer_; }
    AnnotationOverlay& overlay() { return overlay_; }
    StopBar& stopBar() { return stopBar_; }

private:
    explicit ScreenShare(Services services);
    // The poster the injector posts through: the platform's, behind the overlay where it must make way.
    std::shared_ptr<EventPoster> posterPastOverlay();
    void wire();

    void start(const ScreenStartRequest& request);
    void answered(const ScreenStartRequest& request, const std::optional<std::string>& answer);
    void begin(const ScreenStartRequest& request);
    void started(const std::variant<Display, CaptureError>& result);
    void switchMonitor(std::int64_t index);
    // reopened: the same display opened again on the desktop's new streams, not a switch the staff asked.
    void switched(const std::optional<Display>& display, bool reopened = false);
    void customerStopped();
    JsonObject describe(const Display& display) const;
    // Whether a capturer report belongs to the latest open; when not, the report is dropped and, unless a
    // newer open is under way or sharing runs, the capturer stopped again so that nothing is left running.
    bool latestOpen(std::uint64_t open);
    void teardown();

    // The control grant and input routing (ScreenShareControl.cpp).
    void requestControl(const std::string& viewer);
    void controlAnswered(const std::string& viewer, ControlRights rights);
    void grantControl(const std::string& viewer);
    // The answer of an open request for control, and a grant waiting for the capture to move, count for
    // nothing any more; the desktop's question leaves the screen.
    void forgetControlRequest();
    void releaseControl();
    void routeInput(const JsonObject& raw);
    void customerPressed();
    std::vector<GlobalRect> ownWindows() const;

    void sendState(std::string_view state, const JsonObject& extra = {});
    void sendControlState(std::string_view state, std::optional<std::string_view> by);
    // The viewer of the share last begun; empty before any.
    std::string viewer() const;

    Services services_;
    const std::shared_ptr<ScreenCapturer> capturer_;
    AnnotationOverlay overlay_;
    StopBar stopBar_;
    InputInjector injector_;

    std::optional<ScreenStartRequest> request_;
    bool sharing_ = false;
    bool starting_ = false;
    bool approved_ = true;
    bool controlGranted_ = false;
    // The desktop's question about control is open.
    bool controlAsking_ = false;
    // Numbers the requests for control; a request's answer counts only while its number is the latest.
    std::uint64_t controlAsk_ = 0;
    Permissions::Withdraw withdrawControl_;
    // Control was allowed on new desktop streams: granted to this viewer once the capture runs on them.
    std::optional<std::string> grantOnReopen_;
    // Held while control is granted.
    std::shared_ptr<void> customerWatch_;
    TimePoint staffHeldOffUntil_{};
    bool asking_ = false;
    // Numbers the capturer's opens (start and switch) and stops, so that a late report is told apart.
    std::uint64_t open_ = 0;
    // Numbers the consent questions; stopAll makes the open one's answer count for nothing.
    std::uint64_t question_ = 0;
    // Takes the open consent question off the screen.
    PromptAsker::Withdraw withdrawQuestion_;
};

}  // namespace ondrava
