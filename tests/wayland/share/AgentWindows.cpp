/*
 * Answers which parts of an area the agent's own X windows cover right now. It opens an X
 * connection through the capture context on first use, and again once the server is lost. Every
 * call first drains the pending X events into X11OwnWindows, so its window list is current before
 * it asks which windows cover the area.
 */
#include "wayland/share/AgentWindows.h"

#include <cmath>

#include <X11/Xlib.h>

namespace ondrava::test {

AgentWindows::AgentWindows(std::string displayName, std::vector<std::int64_t> processIds)
    : context_(std::move(displayName)), processIds_(std::move(processIds)) {}

AgentWindows::~AgentWindows() {
    // The window tracker goes before the connection it was built on.
    windows_.reset();
    if (connection_ && !connection_->lost()) {
        // Structure events must not pile up in a connection nobody reads any more.
        XSelectInput(connection_->display(), connection_->root(), NoEventMask);
        // Passing True makes XSync discard any events still queued.
        XSync(connection_->display(), True);
    }
}

std::vector<GlobalRect> AgentWindows::covering(const GlobalRect& area) {
    // A lost connection is dropped here, so the block below opens a fresh one on this same call.
    if (connection_ && connection_->lost()) {
        windows_.reset();
        connection_.reset();
    }
    if (!connection_) {
        auto opened = context_.connection();
        auto* connection = std::get_if<std::shared_ptr<X11CaptureConnection>>(&opened);
        // When the context yields something other than a connection, there is nothing to report,
        // so the result is empty.
        if (!connection) return {};
        connection_ = *connection;
        windows_ = std::make_unique<X11OwnWindows>(*connection_, processIds_);
        windows_->start();
    }
    auto* display = connection_->display();
    // Structure events change the tracker's list of windows, so all of them are handled before the
    // query.
    while (!connection_->lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        windows_->handleEvent(event);
    }
    if (connection_->lost()) return {};
    // The box is rounded outward so that it holds the whole area: for x 10.5 and width 2, left is
    // 10, the right edge is ceil(12.5) = 13, and the width is 3.
    const auto left = static_cast<std::int64_t>(std::floor(area.x));
    const auto top = static_cast<std::int64_t>(std::floor(area.y));
    const X11Rect box{left, top, static_cast<std::int64_t>(std::ceil(area.x + area.width)) - left,
                      static_cast<std::int64_t>(std::ceil(area.y + area.height)) - top};
    std::vector<GlobalRect> rects;
    for (const auto& window : windows_->coveringWindows(box)) {
        for (const auto& r : window.rects) {
            rects.push_back({static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                             static_cast<double>(r.height)});
        }
    }
    return rects;
}

}  // namespace ondrava::test
