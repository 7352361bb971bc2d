/*
 * Carries out the desktop windowing requests on the X connection Qt already holds, found through
 * Qt's native interface rather than a connection of its own. open() gives null when Qt has no such
 * connection; each later call talks to that display directly and flushes, so the request reaches
 * the server without waiting for Qt's next flush. Desktop placement sets EWMH properties and also
 * sends client messages to the root window. Shaping goes through the Shape extension, probed once
 * and cached in shapeState_. The Xwayland test reads RandR output names.
 */
#include "platform/x11/X11DesktopWindowing.h"

#include <string>
#include <string_view>
#include <vector>

#include <QGuiApplication>
#include <QTransform>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include "app/session/AgentLog.h"

namespace ondrava {
namespace {

// Null both before a QGuiApplication exists and when Qt runs on a platform other than X11, because
// nativeInterface then yields no X11 application.
_XDisplay* qtDisplay() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// A managed window takes requests from client messages to the root window; an unmapped one from its
// properties. Sending both covers either state.
void sendToWindowManager(Display* display, Window window, Atom type, long a, long b, long c, long d) {
    // Zero-initialised, so data.l[4] and the unused header fields go out as zero.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = a;
    event.xclient.data.l[1] = b;
    event.xclient.data.l[2] = c;
    event.xclient.data.l[3] = d;
    // Sent to the root window with the substructure masks, which is how an EWMH window manager
    // receives client requests; propagate is False.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// True only when the property holds an ATOM list that contains wanted. A missing property, one of
// another type or a failed read all count as false. At most 1024 items are read.
bool hasAtom(Display* display, Window window, Atom property, Atom wanted) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) !=
        Success) {
        return false;
    }
    bool found = false;
    if (data && type == XA_ATOM && format == 32) {
        // With format 32, Xlib hands the items back as C longs, so the cast is to unsigned long
        // and not to a 32-bit type.
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
    }
    // Freed on every path once the read succeeded, including when the type did not match.
    if (data) XFree(data);
    return found;
}

}  // namespace

std::shared_ptr<X11DesktopWindowing> X11DesktopWindowing::open() {
    _XDisplay* display = qtDisplay();
    if (!display) {
        AgentLog::shared().add("[lỗi] Ứng dụng không chạy trên màn hình X: cửa sổ nổi không đặt được trên mọi màn hình ảo.");
        return nullptr;
    }
    return std::make_shared<X11DesktopWindowing>(display);
}

X11DesktopWindowing::X11DesktopWindowing(_XDisplay* display) : display_(display) {}

bool X11DesktopWindowing::compositing() {
    // Per EWMH, a compositing manager owns the selection _NET_WM_CM_S<screen>, for example
    // _NET_WM_CM_S0 on screen 0. XInternAtom with False creates the atom when it is missing, so
    // the lookup always has an atom to ask about.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    const Atom selection = XInternAtom(display_, name.c_str(), False);
    return XGetSelectionOwner(display_, selection) != None;
}

void X11DesktopWindowing::showOnAllDesktops(QWindow& qwindow) {
    const Window window = qwindow.winId();
    const Atom desktop = XInternAtom(display_, "_NET_WM_DESKTOP", False);
    const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(display_, "_NET_WM_STATE_STICKY", False);
    const unsigned long allDesktops = 0xFFFFFFFFul;
    // The property covers a window the manager has not taken yet; the client messages below cover
    // a managed one.
    XChangeProperty(display_, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    // Checked first so that repeated calls do not append STICKY to the state list more than once.
    if (!hasAtom(display_, window, state, sticky)) {
        XChangeProperty(display_, window, state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(&sticky), 1);
    }
    // The EWMH source indication for a normal application.
    constexpr long fromApplication = 1;
    constexpr long add = 1;
    sendToWindowManager(display_, window, desktop, static_cast<long>(allDesktops), fromApplication, 0, 0);
    // The _NET_WM_STATE message carries action, first property, second property and source, which
    // is why sticky sits in the second slot and the source in the fourth.
    sendToWindowManager(display_, window, state, add, static_cast<long>(sticky), 0, fromApplication);
    XFlush(display_);
}

void X11DesktopWindowing::shapeTo(QWindow& window, const QRegion& region) {
    if (!shapeAvailable()) return;
    const qreal ratio = window.devicePixelRatio();
    // QRegion is in device-independent pixels and X shapes are in native ones: at ratio 2, a 10x10
    // rectangle at (5,5) becomes 20x20 at (10,10).
    const QRegion native = ratio == 1 ? region : QTransform::fromScale(ratio, ratio).map(region);
    std::vector<XRectangle> rects;
    rects.reserve(static_cast<std::size_t>(native.rectCount()));
    for (const QRect& r : native) {
        rects.push_back({static_cast<short>(r.x()), static_cast<short>(r.y()), static_cast<unsigned short>(r.width()),
                         static_cast<unsigned short>(r.height())});
    }
    // ShapeSet replaces the whole bounding shape, so an empty region leaves the window shaped to
    // nothing.
    XShapeCombineRectangles(display_, window.winId(), ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                            ShapeSet, YXBanded);
    XFlush(display_);
}

void X11DesktopWindowing::unshape(QWindow& window) {
    if (!shapeAvailable()) return;
    // A None mask with ShapeSet removes the bounding shape, and the window is rectangular again.
    XShapeCombineMask(display_, window.winId(), ShapeBounding, 0, 0, None, ShapeSet);
    XFlush(display_);
}

bool X11DesktopWindowing::bypassingWindowsLetInputThrough() {
    // Xwayland hands the pointer to a window by the region its compositor gives the window's surface, which
    // for a window that bypasses the window manager is all of it. Xwayland names its outputs XWAYLAND<n>.
    int eventBase = 0, errorBase = 0;
    // Without RandR, or without screen resources, the server is taken as not Xwayland.
    if (!XRRQueryExtension(display_, &eventBase, &errorBase)) return true;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
    if (!resources) return true;
    bool xwayland = false;
    for (int i = 0; i < resources->noutput && !xwayland; ++i) {
        if (XRROutputInfo* output = XRRGetOutputInfo(display_, resources, resources->outputs[i])) {
            // The name is read as nameLen bytes. An output named XWAYLAND0 matches, and one
            // matching output ends the loop.
            xwayland = std::string_view(output->name, static_cast<std::size_t>(output->nameLen)).starts_with("XWAYLAND");
            XRRFreeOutputInfo(output);
        }
    }
    XRRFreeScreenResources(resources);
    return !xwayland;
}

void X11DesktopWindowing::letInputThrough(QWindow& window) {
    if (!shapeAvailable()) return;
    // Set again after every change of the window's shape: a compositing window manager reads the input
    // region anew then.
    XShapeCombineRectangles(display_, window.winId(), ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XFlush(display_);
}

bool X11DesktopWindowing::shapeAvailable() {
    // Starts at -1. The first call queries the server and caches 1 or 0, so a missing extension is
    // logged once and never queried again.
    if (shapeState_ < 0) {
        int eventBase = 0, errorBase = 0;
        shapeState_ = XShapeQueryExtension(display_, &eventBase, &errorBase) ? 1 : 0;
        if (shapeState_ == 0) {
            AgentLog::shared().add(
                "[lỗi] Máy chủ X không có phần mở rộng Shape: không có trình tổng hợp, lớp chú thích sẽ che màn hình.");
        }
    }
    return shapeState_ == 1;
}

}  // namespace ondrava
