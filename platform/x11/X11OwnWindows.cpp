#include "platform/x11/X11OwnWindows.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11/X11OwnWindowRegistry.h"

namespace ondrava {

X11Rect X11Rect::intersected(const X11Rect& other) const {
    const auto left = std::max(x, other.x);
    const auto top = std::max(y, other.y);
    const auto right = std::min(x + width, other.x + other.width);
    const auto bottom = std::min(y + height, other.y + other.height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

X11OwnWindows::X11OwnWindows(X11CaptureConnection& connection, std::vector<std::int64_t> processIds)
    : connection_(connection), processIds_(std::move(processIds)) {
    pidAtom_ = XInternAtom(connection_.display(), "_NET_WM_PID", False);
}

void X11OwnWindows::start() {
    XWindowAttributes root{};
    XGetWindowAttributes(connection_.display(), connection_.root(), &root);
    XSelectInput(connection_.display(), connection_.root(), root.your_event_mask | SubstructureNotifyMask);
    rescan();
}

void X11OwnWindows::rescan() {
    registryGeneration_ = X11OwnWindowRegistry::shared().generation();
    own_.clear();
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(connection_.display(), connection_.root(), &rootReturn, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) classify(children[i]);
    if (children) XFree(children);
    connection_.takeError();
}

void X11OwnWindows::classify(unsigned long window) {
    if (belongs(window, 0)) {
        own_.insert(window);
    } else {
        own_.erase(window);
    }
}

// A top-level window is ours when it carries our process id or a registered id, or when it is a window
// manager's frame whose client (one or two levels down) is ours.
bool X11OwnWindows::belongs(unsigned long window, int depth) {
    if (X11OwnWindowRegistry::shared().contains(window)) return true;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(connection_.display(), window, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
        const bool match = format == 32 && items == 1 &&
                           std::find(processIds_.begin(), processIds_.end(),
                                     static_cast<std::int64_t>(*reinterpret_cast<unsigned long*>(data))) !=
                               processIds_.end();
        XFree(data);
        if (match) return true;
        if (format == 32 && items == 1) return false;  // a client of another process
    }
    if (depth >= 2) return false;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(connection_.display(), window, &rootReturn, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) found = belongs(children[i], depth + 1);
    if (children) XFree(children);
    return found;
}

void X11OwnWindows::handleEvent(const _XEvent& event) {
    switch (event.type) {
    case MapNotify:
        if (event.xmap.event == connection_.root()) classify(event.xmap.window);
        break;
    case ReparentNotify:
        if (event.xreparent.event == connection_.root()) {
            if (event.xreparent.parent == connection_.root()) {
                classify(event.xreparent.window);
            } else {
                own_.erase(event.xreparent.window);
            }
        }
        break;
    case DestroyNotify:
        if (event.xdestroywindow.event == connection_.root()) own_.erase(event.xdestroywindow.window);
        break;
    default:
        break;
    }
}

std::vector<X11Rect> X11OwnWindows::covering(const X11Rect& area) {
    if (X11OwnWindowRegistry::shared().generation() != registryGeneration_) rescan();
    std::vector<X11Rect> rects;
    for (const auto window : own_) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(connection_.display(), window, &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        const std::int64_t border = attributes.border_width;
        const X11Rect bounds{attributes.x, attributes.y, attributes.width + 2 * border,
                             attributes.height + 2 * border};
        const auto part = bounds.intersected(area);
        if (!part.empty()) rects.push_back(part);
    }
    connection_.takeError();
    return rects;
}

}  // namespace ondrava
