// The one QApplication of a logic-test process, on Qt's offscreen platform: no X server, real fonts and
// painting. Test thread only; lives until the process ends.
#pragma once

#include <QApplication>

namespace ondrava::test {

inline QApplication& offscreenApplication() {
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ondrava-tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace ondrava::test
