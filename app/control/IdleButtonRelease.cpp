/*
 * Wraps a poster and tracks the staff side's mouse buttons. Keys pass straight through, while
 * presses and releases update held_ and letGo_. Each forwarded pointer event rearms a still timer
 * while a button is held. When the pointer stays put for stillLimit, letGo posts the releases
 * itself and starts a refusal window in which presses are swallowed. The staff side's own later
 * releases of those buttons are then swallowed too.
 */
#include "app/control/IdleButtonRelease.h"

#include <algorithm>
#include <utility>

namespace ondrava {
namespace {

bool isDown(MouseEventKind k) { return k == MouseEventKind::leftMouseDown || k == MouseEventKind::rightMouseDown; }
bool isUp(MouseEventKind k) { return k == MouseEventKind::leftMouseUp || k == MouseEventKind::rightMouseUp; }
int buttonOf(MouseEventKind k) {
    return k == MouseEventKind::rightMouseDown || k == MouseEventKind::rightMouseUp ? rightButton : leftButton;
}
bool contains(const std::vector<int>& v, int b) { return std::find(v.begin(), v.end(), b) != v.end(); }

ScreenPoint locationOf(const InputEvent& e) {
    if (const auto* m = std::get_if<MouseEvent>(&e)) return m->location;
    return std::get<ScrollEvent>(e).location;
}

}  // namespace

IdleButtonRelease::IdleButtonRelease(std::shared_ptr<EventPoster> poster, std::shared_ptr<MainQueue> queue)
    : poster_(std::move(poster)), queue_(std::move(queue)) {}

void IdleButtonRelease::post(const InputEvent& event) {
    if (std::holds_alternative<KeyEvent>(event)) {
        poster_->post(event);
        return;
    }
    const ScreenPoint at = locationOf(event);
    const auto* mouse = std::get_if<MouseEvent>(&event);
    if (mouse && isDown(mouse->kind)) {
        const int b = buttonOf(mouse->kind);
        // A refused press is remembered so that its matching release is dropped instead of
        // reaching the desktop.
        if (refusing()) {
            if (!contains(letGo_, b)) letGo_.push_back(b);
            return;
        }
        std::erase(letGo_, b);
        if (!contains(held_, b)) held_.push_back(b);
    } else if (mouse && isUp(mouse->kind)) {
        const int b = buttonOf(mouse->kind);
        // The release of a button let go here has already gone out, so this one is swallowed.
        if (contains(letGo_, b)) {
            std::erase(letGo_, b);
            return;
        }
        std::erase(held_, b);
    }
    poster_->post(event);
    const bool moved = !(at == location_);
    location_ = at;
    if (held_.empty()) {
        still_.cancel();
    } else if (moved || (mouse && isDown(mouse->kind))) {
        still_ = queue_->after(stillLimit, [this] { letGo(); });
    }
}

void IdleButtonRelease::releaseAll() {
    still_.cancel();
    held_.clear();
    letGo_.clear();
    refusedUntil_.reset();
    poster_->releaseAll();
}

void IdleButtonRelease::letGo() {
    for (int b : held_) {
        poster_->post(MouseEvent{b == rightButton ? MouseEventKind::rightMouseUp : MouseEventKind::leftMouseUp, location_, b,
                                 std::nullopt});
        letGo_.push_back(b);
    }
    held_.clear();
    refusedUntil_ = queue_->now() + refusal;
}

bool IdleButtonRelease::refusing() const { return refusedUntil_ && queue_->now() < *refusedUntil_; }

}  // namespace ondrava
