#include "platform/x11/X11ActiveWindowFollower.h"

#include <optional>

#include <QGuiApplication>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "app/session/AgentLog.h"

namespace ondrava {
namespace {

// The window _NET_ACTIVE_WINDOW names (None when the window manager has given the keyboard to none of the X
// clients, as a Wayland compositor does for its own windows); absent when the property is missing or is not
// one window id.
std::optional<Window> activeWindow(Display* display, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) != Success) {
        return std::nullopt;
    }
    std::optional<Window> window;
    if (data && type == XA_WINDOW && format == 32 && count == 1) window = *reinterpret_cast<const unsigned long*>(data);
    if (data) XFree(data);
    return window;
}

bool isApplicationWindow(unsigned long id) {
    for (QWindow* window : QGuiApplication::allWindows()) {
        // Asking a window without a native one for its id would create one.
        if (window->handle() && window->winId() == id) return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<X11ActiveWindowFollower> X11ActiveWindowFollower::open() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display()) return nullptr;
    return std::make_shared<X11ActiveWindowFollower>(x11->display(), isApplicationWindow, AgentLog::shared());
}

X11ActiveWindowFollower::X11ActiveWindowFollower(_XDisplay* display, Ours ours, AgentLog& log)
    : display_(display), ours_(std::move(ours)), log_(log), activeAtom_(XInternAtom(display, "_NET_ACTIVE_WINDOW", False)) {}

bool X11ActiveWindowFollower::isActive() const {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus != None && focus != PointerRoot && ours_(focus)) return true;
    const auto active = activeWindow(display_, activeAtom_);
    if (!active) {
        if (!toldUnsure_) {
            toldUnsure_ = true;
            log_.add("[điều khiển] Trình quản lý cửa sổ không cho biết cửa sổ nào đang nhận bàn phím: để bàn phím "
                     "từ xa không gõ vào cửa sổ của Ondrava, chữ và phím nhân viên gửi bị bỏ qua.");
        }
        return true;
    }
    return *active != None && ours_(*active);
}

}  // namespace ondrava
