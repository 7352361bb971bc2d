/*
 * Gives the capture code a view of Xwayland over an X connection from X11CaptureContext.
 * connection() is the first step of each public method: whenever the context hands back a
 * different connection object, it rebuilds the X11OwnWindows tracker for this process's windows.
 * monitors() reads RandR monitors over that connection. ownWindowRects() first drains queued X
 * events into the tracker, then gathers the rectangles of covering windows. It leaves out any
 * window whose input shape, or that of one of its children, is empty.
 */
#include "platform/portal/XwaylandView.h"

#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace ondrava {
namespace {

// count starts at -1, so a failed query does not read as an empty shape; only a shape of exactly
// zero rectangles counts.
bool emptyInputShape(::Display* display, ::Window window) {
    int count = -1;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count == 0;
}

// A window that takes no input (the annotation overlay), or the window manager's frame around one.
bool takesNoInput(::Display* display, ::Window window) {
    if (emptyInputShape(display, window)) return true;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // A window whose tree cannot be queried is treated as taking input, so its area stays covered.
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    bool none = false;
    // The search stops at the first child with an empty input shape, which covers a frame whose
    // client window is the overlay.
    for (unsigned int i = 0; i < count && !none; ++i) none = emptyInputShape(display, children[i]);
    if (children) XFree(children);
    return none;
}

}  // namespace

XwaylandView::XwaylandView(std::string displayName) : context_(std::move(displayName)) {}

XwaylandView::~XwaylandView() {
    // The tracker is destroyed first, while the connection it was built on is still held.
    ownWindows_.reset();
    if (connection_ && !connection_->lost()) {
        XSelectInput(connection_->display(), connection_->root(), NoEventMask);
        // With discard set to True, XSync also drops the events still queued for the root window.
        XSync(connection_->display(), True);
    }
}

std::shared_ptr<X11CaptureConnection> XwaylandView::connection() {
    auto opened = context_.connection();
    auto* current = std::get_if<std::shared_ptr<X11CaptureConnection>>(&opened);
    // Without a connection, the tracker and the old connection are both dropped, so the next
    // successful call starts afresh.
    if (!current) {
        ownWindows_.reset();
        connection_.reset();
        return nullptr;
    }
    // A different pointer means the context reopened Xwayland; the old tracker watched windows on
    // the old display and cannot be reused.
    if (*current != connection_) {
        // The old tracker is reset before connection_ is replaced, so it is destroyed while its
        // own connection is still alive.
        ownWindows_.reset();
        connection_ = *current;
        ownWindows_ = std::make_unique<X11OwnWindows>(*connection_, std::vector<std::int64_t>{getpid()});
        ownWindows_->start();
    }
    return connection_;
}

std::optional<std::vector<X11Monitor>> XwaylandView::monitors() {
    const auto open = connection();
    if (!open) return std::nullopt;
    return readX11Monitors(open->display());
}

std::vector<X11Rect> XwaylandView::ownWindowRects(const X11Rect& area) {
    const auto open = connection();
    if (!open) return {};
    auto* display = open->display();
    // The queue is drained so that coveringWindows reflects every map, unmap and move seen so far;
    // the loop stops early if the connection breaks mid-drain.
    while (!open->lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        ownWindows_->handleEvent(event);
    }
    // A connection lost while draining yields no rectangles rather than a stale picture.
    if (open->lost()) return {};
    std::vector<X11Rect> rects;
    for (const auto& window : ownWindows_->coveringWindows(area)) {
        // The compositor has drawn the desktop through its transparent parts already, and what it draws
        // (the staff member's annotations) is meant to be seen.
        if (takesNoInput(display, window.window)) continue;
        rects.insert(rects.end(), window.rects.begin(), window.rects.end());
    }
    open->takeError();
    return rects;
}

}  // namespace ondrava
