#include "app/control/ScreenFor.h"

#include <cmath>

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace ondrava {
namespace {

_XDisplay* qtDisplay() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// Qt names each screen after its RandR monitor; asking only for existing atoms cannot raise an X error.
QScreen* byName(_XDisplay* display, std::uint32_t displayId) {
    for (QScreen* s : QGuiApplication::screens()) {
        const QByteArray name = s->name().toUtf8();
        if (name.isEmpty()) continue;
        const Atom atom = XInternAtom(display, name.constData(), True);
        if (atom != None && atom == displayId) return s;
    }
    return nullptr;
}

// For Qt versions that name screens after outputs instead: the screen whose native geometry is the
// monitor's bounds.
QScreen* byGeometry(_XDisplay* display, std::uint32_t displayId) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (!monitors) return nullptr;
    QScreen* found = nullptr;
    for (int i = 0; i < count && !found; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        if (m.name != displayId) continue;
        for (QScreen* s : QGuiApplication::screens()) {
            const QRect g = s->geometry();
            const double ratio = s->devicePixelRatio();
            if (g.x() == m.x && g.y() == m.y && std::lround(g.width() * ratio) == m.width &&
                std::lround(g.height() * ratio) == m.height) {
                found = s;
                break;
            }
        }
    }
    XRRFreeMonitors(monitors);
    return found;
}

}  // namespace

QScreen* screenFor(std::uint32_t displayId) {
    _XDisplay* display = qtDisplay();
    if (!display || displayId == 0) return nullptr;
    if (QScreen* s = byName(display, displayId)) return s;
    return byGeometry(display, displayId);
}

}  // namespace ondrava
