// Helpers for the real-X tests of the agent's windows, used inside a ForkedChild that runs one Qt
// application on the test's own Xvfb. Test (child) thread only.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include "support/WaitFor.h"

namespace ondrava::test {

inline std::unique_ptr<QApplication> startQtOn(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "ui_windows_test";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

inline ::Display* qtX11Display() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// Waits until the X server has handled every request so far and Qt has painted what it was asked to.
inline void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        XSync(qtX11Display(), False);
    }
}

// What the screen shows now, every window included.
inline QImage grabScreen() {
    XSync(qtX11Display(), False);
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

inline bool shownOnScreen(QWidget& window) {
    settle();
    return window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed();
}

inline void clickAt(QPoint p) {
    ::Display* d = qtX11Display();
    XTestFakeMotionEvent(d, -1, p.x(), p.y(), CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
}

// ${ONDRAVA_ARTIFACTS}, or artifacts/ in the build directory that holds this test binary.
inline std::filesystem::path artifactsDir() {
    std::filesystem::path dir;
    if (const char* env = std::getenv("ONDRAVA_ARTIFACTS"); env && *env) {
        dir = env;
    } else {
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        const std::filesystem::path binary(std::string(exe, n > 0 ? static_cast<std::size_t>(n) : 0));
        dir = binary.parent_path().parent_path().parent_path() / "artifacts";
    }
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

inline bool saveArtifact(const QImage& image, const std::string& name) {
    return image.save(QString::fromStdString((artifactsDir() / name).string()), "PNG");
}

inline bool sameColour(QRgb a, QRgb b, int tolerance = 8) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

}  // namespace ondrava::test
