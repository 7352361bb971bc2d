#include "app/control/QtActiveApplication.h"

#include <QGuiApplication>

namespace ondrava {

bool QtActiveApplication::isActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

}  // namespace ondrava
