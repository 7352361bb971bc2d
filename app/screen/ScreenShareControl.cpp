// The control grant and the routing of the staff member's input: the part of the coordinator that drives
// the injector.
#include <utility>

#include <QWidget>
#include <QWindow>

#include "agent_core/control/ControlInput.h"
#include "agent_core/frames/AgentFrames.h"
#include "app/base/PermissionsNeeded.h"
#include "app/base/WeakCallback.h"
#include "app/control/OwnWindowRects.h"
#include "app/screen/ScreenShare.h"

namespace ondrava {

void ScreenShare::requestControl(const std::string& viewer) {
    if (!sharing_) {
        sendControlState("declined", "system");
        return;
    }
    if (controlGranted_) {
        sendControlState("granted", std::nullopt);
        return;
    }
    // The request under way answers for this one too: one question to the customer, one "granted".
    if (controlAsking_ || grantOnReopen_) return;
    controlAsking_ = true;
    const std::uint64_t ask = ++controlAsk_;
    auto withdraw = services_.permissions->requestControl(
        weakCallback(shared_from_this(), [ask, viewer](ScreenShare& share, ControlRights rights) {
            if (ask == share.controlAsk_ && share.controlAsking_) share.controlAnswered(viewer, rights);
        }));
    // A desktop that answered within the call has nothing left to withdraw.
    if (controlAsking_ && ask == controlAsk_) withdrawControl_ = std::move(withdraw);
}

void ScreenShare::controlAnswered(const std::string& viewer, ControlRights rights) {
    controlAsking_ = false;
    withdrawControl_ = {};
    switch (rights) {
    case ControlRights::declined:
    case ControlRights::unavailable:
        // Telling the customer how to allow what the desktop cannot do at all would send them looking for it.
        if (rights == ControlRights::declined) services_.log->add(services_.texts->controlNotAllowed(viewer));
        sendControlState("declined", "system");
        PermissionsNeeded::post();
        return;
    case ControlRights::granted:
        grantControl(viewer);
        return;
    case ControlRights::grantedOnNewStreams: {
        // Granted only once the capture runs on the new streams: control over a picture that has stopped
        // would have the staff member click blind.
        grantOnReopen_ = viewer;
        const std::int64_t index = capturer_->current() ? capturer_->current()->index : request_->monitor;
        const std::uint64_t open = ++open_;
        capturer_->switchDisplay(index, weakCallback(shared_from_this(), [open](ScreenShare& share,
                                                                               std::optional<Display> display) {
                                     if (share.latestOpen(open)) share.switched(display, true);
                                 }));
        return;
    }
    }
}

void ScreenShare::grantControl(const std::string& viewer) {
    controlGranted_ = true;
    customerWatch_ = services_.customerInput->watch(
        weakCallback(shared_from_this(), [](ScreenShare& share) { share.customerPressed(); }));
    stopBar_.setText(viewer, " đang điều khiển máy");
    sendControlState("granted", std::nullopt);
    services_.log->add("[điều khiển] " + viewer +
                       " đang điều khiển chuột và bàn phím. Bấm Dừng trên thanh ở đầu màn hình để lấy lại.");
}

void ScreenShare::forgetControlRequest() {
    ++controlAsk_;
    controlAsking_ = false;
    grantOnReopen_.reset();
    if (const auto withdraw = std::exchange(withdrawControl_, {})) withdraw();
}

void ScreenShare::releaseControl() {
    forgetControlRequest();
    if (!controlGranted_) return;
    controlGranted_ = false;
    customerWatch_.reset();
    injector_.releaseAll();
    if (sharing_ && request_) stopBar_.setText(request_->viewer, " đang xem màn hình");
}

void ScreenShare::routeInput(const JsonObject& raw) {
    if (!sharing_ || !controlGranted_) return;
    // Moves and keys too: a move would take the pointer away from where the customer is about to click.
    if (services_.queue->now() < staffHeldOffUntil_) return;
    const auto input = ControlInput::from(raw);
    const auto& display = capturer_->current();
    if (!input || !display) return;
    const GlobalRect& b = display->cgBounds;
    injector_.apply(*input, DisplayRect{b.x, b.y, b.width, b.height});
}

// A button the staff member holds makes the X server send the customer's own clicks to the window it was
// pressed on, so the stop bar could not be reached: the customer's press lets go of everything the staff
// side holds or still has on its way, and keeps it from pressing again until the customer's next click is in.
void ScreenShare::customerPressed() {
    if (!controlGranted_) return;
    staffHeldOffUntil_ = services_.queue->now() + customerHoldOff;
    injector_.releaseAll();
}

std::vector<GlobalRect> ScreenShare::ownWindows() const {
    std::vector<GlobalRect> rects = services_.topLevelWindows ? services_.topLevelWindows() : std::vector<GlobalRect>{};
    // Listed even when the window list already holds it: the bar must never be pressed from afar.
    const QWidget* panel = stopBar_.panel();
    if (panel && panel->isVisible() && panel->windowHandle()) rects.push_back(globalFrame(*panel->windowHandle()));
    return rects;
}

}  // namespace ondrava
