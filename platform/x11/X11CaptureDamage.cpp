#include "platform/x11/X11CaptureDamage.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace ondrava {

X11CaptureDamage::X11CaptureDamage(X11CaptureConnection& connection) : connection_(connection) {
    if (connection_.hasDamage()) damage_ = XDamageCreate(connection_.display(), connection_.root(), XDamageReportNonEmpty);
}

X11CaptureDamage::~X11CaptureDamage() {
    if (damage_ && !connection_.lost()) XDamageDestroy(connection_.display(), damage_);
}

void X11CaptureDamage::handleEvent(const _XEvent& event) {
    if (!damage_ || event.type != connection_.damageEventBase() + XDamageNotify) return;
    if (reinterpret_cast<const XDamageNotifyEvent&>(event).damage == damage_) pending_ = true;
}

bool X11CaptureDamage::changedIn(const X11Rect& area) {
    if (!damage_) return true;
    if (!pending_) return false;
    pending_ = false;
    auto* display = connection_.display();
    const XserverRegion parts = XFixesCreateRegion(display, nullptr, 0);
    XDamageSubtract(display, damage_, None, parts);
    int count = 0;
    XRectangle bounds{};
    XRectangle* rects = XFixesFetchRegionAndBounds(display, parts, &count, &bounds);
    bool changed = false;
    for (int i = 0; rects && i < count && !changed; ++i) {
        changed = !X11Rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height}.intersected(area).empty();
    }
    if (rects) XFree(rects);
    XFixesDestroyRegion(display, parts);
    // Without an answer the hint is worth nothing: take it as a change.
    return connection_.takeError() != 0 || changed;
}

}  // namespace ondrava
