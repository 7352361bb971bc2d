/*
 * Forwards events to the wrapped poster. A press, release or scroll for which makeWay reports an
 * obstacle is held in waiting_, together with everything after it, until settle has passed; then
 * the held events are flushed in order. Each forwarded pointer input rearms back_, so comeBack
 * runs away after the last one.
 */
#include "app/control/MakeWayPoster.h"

#include <utility>

namespace ondrava {
namespace {

// Input that goes to whatever is under the pointer.
bool pointerInput(const InputEvent& event) {
    if (std::holds_alternative<ScrollEvent>(event)) return true;
    const auto* mouse = std::get_if<MouseEvent>(&event);
    return mouse && mouse->kind != MouseEventKind::mouseMoved && mouse->kind != MouseEventKind::leftMouseDragged &&
           mouse->kind != MouseEventKind::rightMouseDragged;
}

}  // namespace

MakeWayPoster::MakeWayPoster(std::shared_ptr<EventPoster> poster, std::shared_ptr<MainQueue> queue, Way way)
    : poster_(std::move(poster)), queue_(std::move(queue)), way_(std::move(way)) {}

void MakeWayPoster::post(const InputEvent& event) {
    // While input is waiting, later input queues behind it so that order is kept; anything beyond
    // maxWaiting is dropped.
    if (settled_.active()) {
        if (waiting_.size() < maxWaiting) waiting_.push_back(event);
        return;
    }
    if (pointerInput(event) && way_.makeWay()) {
        waiting_.push_back(event);
        // settled_ is cleared before flushing because flush's loop only runs while it is inactive.
        settled_ = queue_->after(settle, [this] {
            settled_ = {};
            flush();
        });
        return;
    }
    forward(event);
}

void MakeWayPoster::releaseAll() {
    waiting_.clear();
    settled_.cancel();
    back_.cancel();
    poster_->releaseAll();
    way_.comeBack();
}

void MakeWayPoster::forward(const InputEvent& event) {
    poster_->post(event);
    if (pointerInput(event)) back_ = queue_->after(away, [this] { way_.comeBack(); });
}

void MakeWayPoster::flush() {
    while (!waiting_.empty() && !settled_.active()) {
        const InputEvent event = std::move(waiting_.front());
        waiting_.pop_front();
        forward(event);
    }
}

}  // namespace ondrava
