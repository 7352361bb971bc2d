// The control grant and the routing of the staff member's input: the part of the coordinator that drives
// the injector.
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
    if (!services_.permissions->accessibilityTrusted(true)) {
        services_.log->add(services_.texts->controlNotAllowed(viewer));
        sendControlState("declined", "system");
        PermissionsNeeded::post();
        return;
    }
    controlGranted_ = true;
    customerWatch_ = services_.customerInput->watch(
        weakCallback(shared_from_this(), [](ScreenShare& share) { share.customerPressed(); }));
    stopBar_.setText(viewer, " đang điều khiển máy");
    sendControlState("granted", std::nullopt);
    services_.log->add("[điều khiển] " + viewer +
                       " đang điều khiển chuột và bàn phím. Bấm Dừng trên thanh ở đầu màn hình để lấy lại.");
}

void ScreenShare::releaseControl() {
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
