#include "app/control/QtActiveApplication.h"

#include <QGuiApplication>

namespace ondrava {

bool QtActiveApplication::isActive() const {
    // Qt goes on calling itself active when the window that had the keyboard is destroyed (an answered
    // question panel): the server's notice that the focus left goes to a window Qt no longer knows. Without
    // a focus window no key can reach the agent.
    return QGuiApplication::applicationState() == Qt::ApplicationActive && QGuiApplication::focusWindow() != nullptr;
}

}  // namespace ondrava
