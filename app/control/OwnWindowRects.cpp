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
        const QRect frame = w->frameGeometry();
        const QScreen* screen = w->screen();
        const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
        rects.push_back(cgRect(WindowFrame{static_cast<double>(frame.x()), static_cast<double>(frame.y()),
                                           static_cast<double>(frame.width()), static_cast<double>(frame.height()),
                                           static_cast<double>(origin.x()), static_cast<double>(origin.y()),
                                           w->devicePixelRatio()}));
    }
    return rects;
}

}  // namespace ondrava
