#include "app/screen/ScreenShare.h"

#include <utility>

#include "agent_core/annotations/Annotation.h"
#include "agent_core/frames/AgentFrames.h"
#include "agent_core/frames/StopReason.h"
#include "agent_core/text/InertText.h"
#include "app/base/PermissionsNeeded.h"
#include "app/base/WeakCallback.h"
#include "app/control/MakeWayPoster.h"

namespace ondrava {
namespace {

const char* const consentTitle = "Xem lại màn hình";
const char* const watchingSuffix = " đang xem màn hình";
const char* const controllingSuffix = " đang điều khiển máy";

}  // namespace

std::shared_ptr<ScreenShare> ScreenShare::create(Services services) {
    std::shared_ptr<ScreenShare> share(new ScreenShare(std::move(services)));
    share->wire();
    return share;
}

ScreenShare::ScreenShare(Services services)
    : services_(std::move(services)),
      capturer_(services_.capturer),
      overlay_(services_.queue, services_.screenFor, services_.desktop),
      stopBar_(services_.screenFor, services_.desktop),
      injector_(posterPastOverlay(), services_.activeApplication) {}

std::shared_ptr<EventPoster> ScreenShare::posterPastOverlay() {
    if (!services_.overlayMakesWay) return services_.poster;
    // The overlay is a member made before the injector and destroyed after it, with the poster it holds.
    return std::make_shared<MakeWayPoster>(
        services_.poster, services_.queue,
        MakeWayPoster::Way{[this] { return overlay_.makeWay(); }, [this] { overlay_.comeBack(); }});
}

ScreenShare::~ScreenShare() {
    if (const auto withdraw = std::exchange(withdrawControl_, {})) withdraw();
    if (controlGranted_) injector_.releaseAll();
    capturer_->setOnStopped({});
    capturer_->setSend({});
    capturer_->stop();
}

void ScreenShare::wire() {
    const auto self = shared_from_this();
    // The capture thread never holds the coordinator: were it the last to let go, the coordinator's windows
    // would be destroyed off the main thread. The send goes straight to the session's function instead,
    // which holds the session weakly itself; it is handed over at each open, once the session has set it.
    capturer_->setSend([](std::string) { return false; });
    capturer_->setOnStopped([weak = std::weak_ptr<ScreenShare>(self), queue = services_.queue](const std::string& reason) {
        queue->post([weak, reason] {
            if (auto share = weak.lock()) share->stop(reason, std::string("system"));
        });
    });
    stopBar_.onStop = weakCallback(self, [](ScreenShare& share) { share.customerStopped(); });
    injector_.ownWindowRects = [weak = std::weak_ptr<ScreenShare>(self), windows = services_.topLevelWindows] {
        if (auto share = weak.lock()) return share->ownWindows();
        return windows ? windows() : std::vector<GlobalRect>{};
    };
}

void ScreenShare::handle(const ServerFrame& frame) {
    const std::string& type = frame.type;
    const JsonObject& raw = frame.raw;
    if (type == "screenStart") {
        start(ScreenStartRequest::parse(raw));
    } else if (type == "screenStop") {
        const auto reason = raw.string("reason");
        stop(StopReason::normalize(reason ? std::optional<std::string_view>(*reason) : std::nullopt), std::nullopt);
    } else if (type == "screenMonitor") {
        switchMonitor(raw.integer("monitor").value_or(0));
    } else if (type == "screenQuality") {
        capturer_->update(raw.integer("maxWidth"), raw.number("quality"));
    } else if (type == "screenAnnotate") {
        if (!sharing_) return;
        if (auto annotation = Annotation::parse(raw)) overlay_.view().add(std::move(*annotation));
    } else if (type == "screenClear") {
        overlay_.view().clear();
    } else if (type == "screenElements") {
        if (const auto requestId = raw.string("requestId")) {
            if (sendText) sendText(AgentFrames::screenElementsError(*requestId, sharing_));
        }
    } else if (type == "controlRequest") {
        auto viewer = raw.string("viewer");
        if (viewer) viewer = InertText::oneLine(*viewer);
        if (!viewer) viewer = request_ ? request_->viewer : ScreenStartRequest{}.viewer;
        requestControl(*viewer);
    } else if (type == "controlRelease") {
        releaseControl();
        sendControlState("revoked", "operator");
    } else if (type == "controlInput") {
        routeInput(raw);
    }
}

void ScreenShare::start(const ScreenStartRequest& request) {
    if (sharing_ && capturer_->current()) {
        JsonObject extra = describe(*capturer_->current());
        extra.set("replay", true);
        sendState("sharing", extra);
        return;
    }
    if (starting_ || asking_) return;
    if (approved_) {
        begin(request);
        return;
    }
    asking_ = true;
    sendState("asking");
    const std::uint64_t question = ++question_;
    withdrawQuestion_ = services_.prompts->ask(consentTitle, request.viewer + " muốn xem lại màn hình máy này.",
                           {{"yes", "Cho xem lại"}, {"no", "Không"}}, consentTimeout,
                           weakCallback(shared_from_this(), [request, question](ScreenShare& share,
                                                                              std::optional<std::string> answer) {
                               if (question == share.question_) share.answered(request, answer);
                           }));
}

void ScreenShare::answered(const ScreenStartRequest& request, const std::optional<std::string>& answer) {
    asking_ = false;
    withdrawQuestion_ = {};
    if (answer == "yes") {
        approved_ = true;
        begin(request);
        return;
    }
    services_.log->add("Anh/chị đã không cho xem lại màn hình.");
    sendState("declined", {{"by", "customer"}});
}

void ScreenShare::begin(const ScreenStartRequest& request) {
    if (!services_.permissions->screenCaptureGranted()) {
        services_.log->add(services_.texts->screenCaptureMissing());
        services_.permissions->requestScreenCapture();
        sendState("declined", {{"by", "system"}, {"reason", "permission"}});
        PermissionsNeeded::post();
        return;
    }
    starting_ = true;
    request_ = request;
    capturer_->setSend(sendBinary ? sendBinary : [](std::string) { return false; });
    const std::uint64_t open = ++open_;
    capturer_->start(request.monitor, request.fps, request.maxWidth, request.quality,
                     weakCallback(shared_from_this(), [open](ScreenShare& share, std::variant<Display, CaptureError> r) {
                         if (share.latestOpen(open)) share.started(r);
                     }));
}

void ScreenShare::started(const std::variant<Display, CaptureError>& result) {
    starting_ = false;
    if (const auto* error = std::get_if<CaptureError>(&result)) {
        if (error->domain == captureRefusedDomain) {
            // The system asked the customer as the capture opened, and the customer said no: the same answer
            // as a recording right that is missing, without asking again at once.
            request_.reset();
            services_.log->add(services_.texts->screenCaptureMissing());
            sendState("declined", {{"by", "system"}, {"reason", "permission"}});
            PermissionsNeeded::post();
            return;
        }
        services_.log->add("[màn hình] Không chụp được màn hình: " + error->description);
        sendState("unsupported", {{"reason", "capture_failed"}});
        return;
    }
    const Display& display = std::get<Display>(result);
    sharing_ = true;
    overlay_.show(display);
    stopBar_.show(display, viewer(), watchingSuffix);
    if (stopBar_.panel()) overlay_.keepClear(stopBar_.panel()->geometry());
    services_.log->add("[màn hình] Đang chia sẻ màn hình với " + request_->viewer + ".");
    sendState("sharing", describe(display));
}

void ScreenShare::switchMonitor(std::int64_t index) {
    if (!sharing_ || !request_) return;
    const std::uint64_t open = ++open_;
    capturer_->switchDisplay(index, weakCallback(shared_from_this(), [open](ScreenShare& share,
                                                                           std::optional<Display> display) {
                                 if (share.latestOpen(open)) share.switched(display);
                             }));
}

void ScreenShare::switched(const std::optional<Display>& display, bool reopened) {
    if (!display) {
        // The old stream is gone and no new one runs: staying "sharing" would freeze the staff member's
        // picture and keep the customer's bar up over nothing. Ending the share tells both sides, and the
        // staff member can start again at once (consent stands).
        stop("capture_stopped", std::string("system"));
        return;
    }
    overlay_.show(*display);
    stopBar_.show(*display, viewer(), controlGranted_ ? controllingSuffix : watchingSuffix);
    if (stopBar_.panel()) overlay_.keepClear(stopBar_.panel()->geometry());
    JsonObject extra = describe(*display);
    // The new streams may list other monitors: the staff member gets the list again, but no monitor change.
    if (!reopened) extra.set("monitorChanged", true);
    sendState("sharing", extra);
    // Any open that succeeds after the grant runs on the new streams, a switch that overtook the reopen too.
    if (grantOnReopen_) grantControl(*std::exchange(grantOnReopen_, std::nullopt));
}

bool ScreenShare::latestOpen(std::uint64_t open) {
    if (open == open_ && (starting_ || sharing_)) return true;
    if (!starting_ && !sharing_) capturer_->stop();
    return false;
}

void ScreenShare::customerStopped() {
    if (!sharing_) return;
    approved_ = false;
    stop("customer", std::string("customer"));
    services_.log->add("Anh/chị đã bấm Dừng — nhân viên không còn xem hay điều khiển máy này.");
}

void ScreenShare::stop(const std::string& reason, const std::optional<std::string>& by) {
    if (!sharing_ && !starting_) return;
    teardown();
    JsonObject extra{{"reason", reason}};
    if (by) extra.set("by", *by);
    sendState("stopped", extra);
    services_.log->add("[màn hình] Đã dừng chia sẻ: " + StopReason::describe(reason) + ".");
}

void ScreenShare::stopAll(const std::string& reason, const std::optional<std::string>&) {
    const bool wasSharing = sharing_;
    teardown();
    // A consent given after the connection or the session it was asked on has gone would start a share
    // no one is watching: the open question's answer no longer counts, and the question leaves the screen.
    if (asking_) {
        asking_ = false;
        ++question_;
        if (const auto withdraw = std::exchange(withdrawQuestion_, {})) withdraw();
    }
    if (wasSharing) services_.log->add("[màn hình] Đã dừng chia sẻ: " + StopReason::describe(reason) + ".");
}

void ScreenShare::teardown() {
    forgetControlRequest();
    if (controlGranted_) {
        controlGranted_ = false;
        customerWatch_.reset();
        injector_.releaseAll();
    }
    ++open_;
    capturer_->stop();
    overlay_.hide();
    stopBar_.hide();
    sharing_ = false;
    starting_ = false;
}

JsonObject ScreenShare::describe(const Display& display) const {
    JsonArray monitors;
    for (const Display& d : capturer_->displays()) {
        monitors.emplace_back(JsonObject{
            {"index", d.index}, {"width", d.pixelWidth}, {"height", d.pixelHeight}, {"primary", d.primary}});
    }
    return JsonObject{{"monitor", display.index}, {"monitors", std::move(monitors)}};
}

void ScreenShare::sendState(std::string_view state, const JsonObject& extra) {
    if (sendText) sendText(AgentFrames::screenState(state, extra));
}

void ScreenShare::sendControlState(std::string_view state, std::optional<std::string_view> by) {
    if (sendText) sendText(AgentFrames::controlState(state, by));
}

std::string ScreenShare::viewer() const { return request_ ? request_->viewer : std::string(); }

}  // namespace ondrava
