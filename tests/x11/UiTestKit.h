// Helpers for the real-X tests of the agent's windows, used inside a ForkedChild that runs one Qt
// application on the test's own Xvfb. Test (child) thread only.
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include "support/Artifacts.h"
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

// What every monitor shows now, every window included, in root window coordinates.
inline QImage grabScreen() {
    XSync(qtX11Display(), False);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect all = screen->virtualGeometry();
    const QPoint offset = all.topLeft() - screen->geometry().topLeft();
    return screen->grabWindow(0, offset.x(), offset.y(), all.width(), all.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

inline bool shownOnScreen(QWidget& window) {
    settle();
    return window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed();
}

// A 32-bit CARDINAL property of a window, or absent.
inline std::optional<std::uint32_t> cardinalProperty(WId window, const char* name) {
    ::Display* d = qtX11Display();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                       &data);
    std::optional<std::uint32_t> value;
    // Xlib hands 32-bit items over as longs.
    if (data && count == 1 && format == 32) value = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return value;
}

// Whether an ATOM-list property of a window holds the named atom.
inline bool atomListHolds(WId window, const char* property, const char* name) {
    ::Display* d = qtX11Display();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, XInternAtom(d, property, False), 0, 1024, False, XA_ATOM, &type, &format, &count,
                       &after, &data);
    const Atom wanted = XInternAtom(d, name, False);
    bool found = false;
    for (unsigned long i = 0; data && i < count; ++i) found |= reinterpret_cast<unsigned long*>(data)[i] == wanted;
    if (data) XFree(data);
    return found;
}

// Position of a top-level window in the root window's stacking order, bottom first; -1 when not there.
inline int stackingIndex(WId window) {
    ::Display* d = qtX11Display();
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    int index = -1;
    for (unsigned int i = 0; i < count; ++i) {
        if (children[i] == window) index = static_cast<int>(i);
    }
    if (children) XFree(children);
    return index;
}

inline void clickAt(QPoint p) {
    ::Display* d = qtX11Display();
    XTestFakeMotionEvent(d, -1, p.x(), p.y(), CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
}

inline bool sameColour(QRgb a, QRgb b, int tolerance = 8) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

}  // namespace ondrava::test
