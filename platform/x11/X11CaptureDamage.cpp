#include "platform/x11/X11CaptureDamage.h"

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
        // Subtracted at once, so that the next drawing is reported again.
        XDamageSubtract(connection_.display(), notify.damage, None, None);
        changedBeneath_.push_back({notify.geometry.x + notify.area.x, notify.geometry.y + notify.area.y,
                                   notify.area.width, notify.area.height});
        return;
    }
    if (!watchingBeneath_) return;
    switch (event.type) {
    case MapNotify:
        if (event.xmap.event != connection_.root()) return;
        watch(event.xmap.window);
        break;
    case DestroyNotify:
        if (event.xdestroywindow.event != connection_.root()) return;
        windowDamage_.erase(event.xdestroywindow.window);
        break;
    case UnmapNotify:
        if (event.xunmap.event != connection_.root()) return;
        break;
    case ConfigureNotify:
        if (event.xconfigure.event != connection_.root()) return;
        break;
    default:
        return;
    }
    // Windows beneath ours appeared, went or moved: the screen may not show it, the picture must.
    layoutBeneathChanged_ = true;
}

bool X11CaptureDamage::changedIn(const X11Rect& area) {
    if (!damage_) return true;
    bool changed = layoutBeneathChanged_;
    layoutBeneathChanged_ = false;
    for (const auto& rect : changedBeneath_) changed = changed || !rect.intersected(area).empty();
    changedBeneath_.clear();
    if (!pending_) return changed;
    pending_ = false;
    auto* display = connection_.display();
    const XserverRegion parts = XFixesCreateRegion(display, nullptr, 0);
    XDamageSubtract(display, damage_, None, parts);
    int count = 0;
    XRectangle bounds{};
    XRectangle* rects = XFixesFetchRegionAndBounds(display, parts, &count, &bounds);
    for (int i = 0; rects && i < count && !changed; ++i) {
        changed = !X11Rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height}.intersected(area).empty();
    }
    if (rects) XFree(rects);
    XFixesDestroyRegion(display, parts);
    // Without an answer the hint is worth nothing: take it as a change.
    return connection_.takeError() != 0 || changed;
}

}  // namespace ondrava
