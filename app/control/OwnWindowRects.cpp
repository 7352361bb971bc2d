/*
 * Lists the frames of the application's visible top-level windows in global display coordinates,
 * skipping minimized windows and those that let input through. Each window's Qt frame is converted
 * with cgRect.
 */
#include "app/control/OwnWindowRects.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "app/control/CgRect.h"

namespace ondrava {

std::vector<GlobalRect> ownWindowRects() {
    std::vector<GlobalRect> rects;
    for (const QWindow* w : QGuiApplication::topLevelWindows()) {
        if (!w->isVisible() || (w->windowStates() & Qt::WindowMinimized) ||
            (w->flags() & Qt::WindowTransparentForInput)) {
            continue;
        }
        rects.push_back(globalFrame(*w));
    }
    return rects;
}

GlobalRect globalFrame(const QWindow& window) {
    const QRect frame = window.frameGeometry();
    const QScreen* screen = window.screen();
    // A window with no screen is measured from 0,0, so no screen offset is applied.
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    return cgRect(WindowFrame{static_cast<double>(frame.x()), static_cast<double>(frame.y()),
                              static_cast<double>(frame.width()), static_cast<double>(frame.height()),
                              static_cast<double>(origin.x()), static_cast<double>(origin.y()),
                              window.devicePixelRatio()});
}

}  // namespace ondrava
