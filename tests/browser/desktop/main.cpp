// ondrava_test_desktop: the customer's side of the browser tests' desktop (see TestDesktop.h). Prints
// its layout as the first line once its windows are up, then answers commands until stdin closes.
#include <cstdlib>
#include <iostream>

#include <QApplication>
#include <QJsonDocument>
#include <QTimer>

#include "TestDesktop.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    ondrava::test::XHand hand(nullptr);
    if (!hand.open()) {
        std::cerr << "ondrava_test_desktop: no X display\n";
        return 2;
    }
    ondrava::test::TestDesktop desktop(hand);
    if (!desktop.show()) {
        std::cerr << "ondrava_test_desktop: two monitors are needed\n";
        return 2;
    }
    // The layout once the windows are on the screen.
    QTimer::singleShot(0, &app, [&] {
        std::cout << QJsonDocument(desktop.layout()).toJson(QJsonDocument::Compact).toStdString() << std::endl;
    });
    return app.exec();
}
