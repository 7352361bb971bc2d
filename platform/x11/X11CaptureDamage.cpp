#include "platform/x11/X11CaptureDamage.h"

#include <algorithm>
#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace ondrava {

X11CaptureDamage::X11CaptureDamage(X11CaptureConnection& connection, const X11OwnWindows& ownWindows)
    : connection_(connection), ownWindows_(ownWindows) {
    if (connection_.hasDamage()) damage_ = XDamageCreate(connection_.display(), connection_.root(), XDamageReportNonEmpty);
}

X11CaptureDamage::~X11CaptureDamage() {
    if (connection_.lost()) return;
    if (damage_) XDamageDestroy(connection_.display(), damage_);
    for (const auto& [window, damage] : windowDamage_) XDamageDestroy(connection_.display(), damage);
    XSync(connection_.display(), False);
    // Windows destroyed meanwhile took their damage objects with them.
    connection_.takeError();
}

void X11CaptureDamage::watchWindowsBeneath() {
    if (!damage_ || watchingBeneath_) return;
    watchingBeneath_ = true;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(connection_.display(), connection_.root(), &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) watch(children[i]);
        if (children) XFree(children);
    }
    connection_.takeError();
    layoutBeneathChanged_ = true;
}

void X11CaptureDamage::watch(unsigned long window) {
    if (ownWindows_.isOwn(window) || windowDamage_.count(window)) return;
    windowDamage_[window] = XDamageCreate(connection_.display(), window, XDamageReportNonEmpty);
}

void X11CaptureDamage::handleEvent(const _XEvent& event) {
    if (!damage_) return;
    if (event.type == connection_.damageEventBase() + XDamageNotify) {
        const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
        if (notify.damage == damage_) {
            pending_ = true;
            return;
        }
        // The parts are read when asked: drawing that follows this report, before the damage is emptied,
        // reports nothing of its own.
        drawnBeneath_[notify.damage] = {notify.geometry.x, notify.geometry.y};
        return;
    }
    if (!watchingBeneath_) return;
    switch (event.type) {
    // Windows the capture makes for itself come and go with the frames they serve and show nothing.
    case MapNotify:
        if (event.xmap.event != connection_.root() || ownWindows_.isLeftOut(event.xmap.window)) return;
        watch(event.xmap.window);
        break;
    case DestroyNotify:
        if (event.xdestroywindow.event != connection_.root()) return;
        if (const auto found = windowDamage_.find(event.xdestroywindow.window); found != windowDamage_.end()) {
            drawnBeneath_.erase(found->second);
            windowDamage_.erase(found);
        }
        break;
    case UnmapNotify:
        if (event.xunmap.event != connection_.root() || ownWindows_.isLeftOut(event.xunmap.window)) return;
        break;
    case ConfigureNotify:
        if (event.xconfigure.event != connection_.root() || ownWindows_.isLeftOut(event.xconfigure.window)) return;
        break;
    default:
        return;
    }
    // Windows beneath ours appeared, went or moved: the screen may not show it, the picture must.
    layoutBeneathChanged_ = true;
}

bool X11CaptureDamage::takeParts(unsigned long damage, std::int64_t dx, std::int64_t dy, const X11Rect& area,
                                 std::vector<X11Rect>& into, const std::vector<X11Rect>& own) {
    auto* display = connection_.display();
    const XserverRegion parts = XFixesCreateRegion(display, nullptr, 0);
    XDamageSubtract(display, damage, None, parts);
    int count = 0;
    XRectangle bounds{};
    XRectangle* rects = XFixesFetchRegionAndBounds(display, parts, &count, &bounds);
    for (int i = 0; rects && i < count; ++i) {
        const auto part = X11Rect{rects[i].x + dx, rects[i].y + dy, rects[i].width, rects[i].height}.intersected(area);
        const bool ours = std::any_of(own.begin(), own.end(), [&](const X11Rect& r) { return part.intersected(r) == part; });
        if (!part.empty() && !ours) into.push_back(part);
    }
    if (rects) XFree(rects);
    XFixesDestroyRegion(display, parts);
    return connection_.takeError() == 0;
}

X11Damaged X11CaptureDamage::takeDamage(const X11Rect& area, const std::vector<X11Rect>& own) {
    if (!damage_) return {true, {}};
    X11Damaged damaged;
    damaged.everything = layoutBeneathChanged_;
    layoutBeneathChanged_ = false;
    const auto beneath = std::exchange(drawnBeneath_, {});
    for (const auto& [damage, origin] : beneath) {
        // A window destroyed meanwhile took its damage object along; its area shows on the root's damage.
        takeParts(damage, origin.first, origin.second, area, damaged.rects);
    }
    if (pending_) {
        pending_ = false;
        // Without an answer the hint is worth nothing: take it as a change of everything.
        if (!takeParts(damage_, 0, 0, area, damaged.rects, own)) damaged.everything = true;
    }
    if (damaged.everything) damaged.rects.clear();
    return damaged;
}

}  // namespace ondrava
