#include "XHand.h"

#include <cstring>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/X11Property.h"

namespace ondrava::test {
namespace {

std::optional<std::string> utf8Name(::Display* x, Window window) {
    return textProperty(x, window, XInternAtom(x, "_NET_WM_NAME", False));
}

}  // namespace

XHand::XHand(const char* display) : x_(XOpenDisplay(display)) {}

XHand::~XHand() {
    if (x_ != nullptr) XCloseDisplay(x_);
}

std::optional<QRect> XHand::window(const std::string& title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<QRect> found;
    XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count);
    // Topmost first: a title shown twice names the one in front.
    for (unsigned int i = count; i-- > 0 && !found;) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x_, children[i], &a) || a.map_state != IsViewable) continue;
        if (utf8Name(x_, children[i]) == title) found = QRect(a.x, a.y, a.width, a.height);
    }
    if (children != nullptr) XFree(children);
    return found;
}

void XHand::click(int x, int y, unsigned button) {
    XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(x_, button, True, CurrentTime);
    XTestFakeButtonEvent(x_, button, False, CurrentTime);
    XSync(x_, False);
}

void XHand::type(const std::string& ascii) {
    const KeyCode shift = XKeysymToKeycode(x_, XK_Shift_L);
    for (const char c : ascii) {
        const KeySym sym = c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode code = XKeysymToKeycode(x_, sym);
        if (code == 0) continue;
        const bool shifted = XkbKeycodeToKeysym(x_, code, 0, 0) != sym;
        if (shifted) XTestFakeKeyEvent(x_, shift, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(x_, shift, False, CurrentTime);
    }
    XSync(x_, False);
}

std::string XHand::focusTitle() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_, &focus, &revert);
    // The focus may sit on a child of the top-level window: climb to the root's child.
    for (Window w = focus; w > PointerRoot;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x_, w, &root, &parent, &children, &count)) break;
        if (children != nullptr) XFree(children);
        if (parent == root) return utf8Name(x_, w).value_or("");
        w = parent;
    }
    return {};
}

QImage XHand::screen() {
    const int width = DisplayWidth(x_, DefaultScreen(x_));
    const int height = DisplayHeight(x_, DefaultScreen(x_));
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    QImage out(width, height, QImage::Format_RGB32);
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        if (direct) {
            std::memcpy(row, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                        static_cast<std::size_t>(width) * 4);
            for (int x = 0; x < width; ++x) row[x] |= 0xff000000u;
        } else {
            for (int x = 0; x < width; ++x) row[x] = static_cast<QRgb>(XGetPixel(image, x, y)) | 0xff000000u;
        }
    }
    XDestroyImage(image);
    return out;
}

}  // namespace ondrava::test
