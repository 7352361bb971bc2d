#include "platform/x11/X11OwnWindows.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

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
    if (isLeftOut(window)) return;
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

std::vector<X11OwnWindowCover> X11OwnWindows::coveringWindows(const X11Rect& area) {
    if (X11OwnWindowRegistry::shared().generation() != registryGeneration_) rescan();
    std::vector<X11OwnWindowCover> windows;
    if (own_.empty()) return windows;
    // The stacking order, so that windows of ours over one another are taken bottom to top.
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(connection_.display(), connection_.root(), &rootReturn, &parent, &children, &count)) {
        connection_.takeError();
        return windows;
    }
    for (unsigned int i = 0; i < count; ++i) {
        const Window window = children[i];
        if (!own_.count(window)) continue;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(connection_.display(), window, &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        const std::int64_t border = attributes.border_width;
        const X11Rect whole{attributes.x, attributes.y, attributes.width + 2 * border, attributes.height + 2 * border};
        X11OwnWindowCover cover{window, whole.x + border, whole.y + border, {}};
        for (const auto& shape : shapeOf(window, whole, border)) {
            const auto part = shape.intersected(area);
            if (!part.empty()) cover.rects.push_back(part);
        }
        if (!cover.rects.empty()) windows.push_back(std::move(cover));
    }
    if (children) XFree(children);
    connection_.takeError();
    return windows;
}

// What a window really covers, in root coordinates: its bounding shape, which is all of it, border
// included, unless it was shaped (as the annotation overlay is to what it draws when no compositing
// manager runs). Its input shape plays no part: an overlay that lets clicks through still hides pixels.
std::vector<X11Rect> X11OwnWindows::shapeOf(unsigned long window, const X11Rect& whole, std::int64_t border) {
    if (!connection_.hasShape()) return {whole};
    int count = 0, ordering = 0;
    XRectangle* shape = XShapeGetRectangles(connection_.display(), window, ShapeBounding, &count, &ordering);
    if (!shape) return count == 0 && connection_.takeError() == 0 ? std::vector<X11Rect>{} : std::vector<X11Rect>{whole};
    std::vector<X11Rect> rects;
    rects.reserve(static_cast<std::size_t>(count));
    // Shape rectangles are relative to the window's inside corner, its border lying at negative offsets.
    for (int i = 0; i < count; ++i) {
        const X11Rect r{whole.x + border + shape[i].x, whole.y + border + shape[i].y, shape[i].width, shape[i].height};
        if (const auto part = r.intersected(whole); !part.empty()) rects.push_back(part);
    }
    XFree(shape);
    return rects;
}

}  // namespace ondrava
