#include "platform/x11/X11OwnWindowEraser.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrender.h>

#include "app/session/AgentLog.h"

namespace ondrava {
namespace {

constexpr std::uint8_t flatGrey = 0x40;

// The pixmap that desktop setters publish as the wallpaper (_XROOTPMAP_ID), or None.
Pixmap publishedWallpaper(Display* display, Window root) {
    const Atom wallpaperAtom = XInternAtom(display, "_XROOTPMAP_ID", True);
    if (wallpaperAtom == None) return None;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, wallpaperAtom, 0, 1, False, XA_PIXMAP, &type, &format, &items, &after,
                           &data) != Success ||
        !data) {
        return None;
    }
    const Pixmap wallpaper = format == 32 && items == 1 ? *reinterpret_cast<Pixmap*>(data) : None;
    XFree(data);
    return wallpaper;
}

X11Rect boundingBox(const std::vector<X11Rect>& rects) {
    auto left = rects.front().x, top = rects.front().y;
    auto right = left + rects.front().width, bottom = top + rects.front().height;
    for (const auto& r : rects) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
    }
    return {left, top, right - left, bottom - top};
}

void fill(const std::vector<X11Rect>& rects, const X11Rect& area, std::uint8_t* pixels, std::int64_t stride) {
    for (const auto& r : rects) {
        for (std::int64_t y = r.y; y < r.y + r.height; ++y) {
            std::memset(pixels + (y - area.y) * stride + (r.x - area.x) * 4, flatGrey, static_cast<std::size_t>(r.width * 4));
        }
    }
}

}  // namespace

X11OwnWindowEraser::X11OwnWindowEraser(X11CaptureConnection& connection, X11OwnWindows& ownWindows)
    : connection_(connection), ownWindows_(ownWindows) {}

X11OwnWindowEraser::~X11OwnWindowEraser() {
    if (redirected_ && !connection_.lost()) {
        XCompositeUnredirectSubwindows(connection_.display(), connection_.root(), CompositeRedirectAutomatic);
        XSync(connection_.display(), False);
        connection_.takeError();
    }
}

void X11OwnWindowEraser::erase(const std::vector<X11Rect>& rects, const X11Rect& area, std::uint8_t* pixels,
                               std::int64_t stride) {
    if (rects.empty()) return;
    if (connection_.hasComposite() && rebuild(rects, area, pixels, stride)) return;
    if (!connection_.hasComposite()) {
        static std::once_flag logged;
        std::call_once(logged, [] {
            AgentLog::shared().add(
                "[màn hình] Máy chủ X không có Composite: cửa sổ của ứng dụng được tô xám trong ảnh gửi đi.");
        });
    }
    fill(rects, area, pixels, stride);
}

bool X11OwnWindowEraser::rebuildWhole(const X11Rect& area, X11CaptureGrabber& into) {
    if (!connection_.hasComposite()) return false;
    return composite(area, [&](unsigned long pixmap) { return into.grabFrom(pixmap, 0, 0, area.width, area.height); });
}

bool X11OwnWindowEraser::rebuild(const std::vector<X11Rect>& rects, const X11Rect& area, std::uint8_t* pixels,
                                 std::int64_t stride) {
    const X11Rect box = boundingBox(rects);
    if (!readback_ || readback_->width() != area.width || readback_->height() != area.height) {
        readback_ = std::make_unique<X11CaptureGrabber>(connection_, area.width, area.height);
    }
    if (!readback_->valid()) return false;
    const bool ok = composite(box, [&](unsigned long pixmap) {
        return readback_->grabFrom(pixmap, 0, 0, box.width, box.height);
    });
    if (!ok) return false;
    for (const auto& r : rects) {
        for (std::int64_t y = r.y; y < r.y + r.height; ++y) {
            std::memcpy(pixels + (y - area.y) * stride + (r.x - area.x) * 4,
                        readback_->pixels() + (y - box.y) * box.width * 4 + (r.x - box.x) * 4,
                        static_cast<std::size_t>(r.width * 4));
        }
    }
    return true;
}

bool X11OwnWindowEraser::composite(const X11Rect& box, const std::function<bool(unsigned long pixmap)>& read) {
    auto* display = connection_.display();
    if (!redirected_) {
        // Redirected windows keep their whole content off screen, also where our windows cover them.
        XCompositeRedirectSubwindows(display, connection_.root(), CompositeRedirectAutomatic);
        redirected_ = true;
    }
    const int screen = DefaultScreen(display);
    XRenderPictFormat* format = XRenderFindVisualFormat(display, DefaultVisual(display, screen));
    if (!format) return false;
    const Pixmap pixmap = XCreatePixmap(display, connection_.root(), static_cast<unsigned>(box.width),
                                        static_cast<unsigned>(box.height), static_cast<unsigned>(DefaultDepth(display, screen)));
    const Picture target = XRenderCreatePicture(display, pixmap, format, 0, nullptr);
    paintBackground(target, box);
    paintWindows(target, box);
    const bool ok = read(pixmap);
    XRenderFreePicture(display, target);
    XFreePixmap(display, pixmap);
    connection_.takeError();
    return ok;
}

// The desktop's wallpaper where a desktop setter published one, else the background painted on the root
// window itself, black when neither can be had.
void X11OwnWindowEraser::paintBackground(unsigned long target, const X11Rect& box) {
    auto* display = connection_.display();
    const XRenderColor black{0, 0, 0, 0xFFFF};
    XRenderFillRectangle(display, PictOpSrc, target, &black, 0, 0, static_cast<unsigned>(box.width),
                         static_cast<unsigned>(box.height));
    const Pixmap wallpaper = publishedWallpaper(display, connection_.root());
    if (wallpaper == None) {
        if (!rootBackground_) rootBackground_ = std::make_unique<X11RootBackground>(connection_, ownWindows_);
        rootBackground_->paint(target, box);
        return;
    }
    const int screen = DefaultScreen(display);
    const Picture source = XRenderCreatePicture(display, wallpaper, XRenderFindVisualFormat(display, DefaultVisual(display, screen)), 0, nullptr);
    XRenderComposite(display, PictOpSrc, source, None, target, static_cast<int>(box.x), static_cast<int>(box.y), 0, 0,
                     0, 0, static_cast<unsigned>(box.width), static_cast<unsigned>(box.height));
    XRenderFreePicture(display, source);
}

// Every other viewable top-level window, bottom to top, each clipped to the box.
void X11OwnWindowEraser::paintWindows(unsigned long target, const X11Rect& box) {
    auto* display = connection_.display();
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, connection_.root(), &rootReturn, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        const Window window = children[i];
        if (ownWindows_.isOwn(window)) continue;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
            attributes.c_class != InputOutput) {
            continue;
        }
        const X11Rect inside{attributes.x + attributes.border_width, attributes.y + attributes.border_width,
                             attributes.width, attributes.height};
        const X11Rect part = inside.intersected(box);
        if (part.empty()) continue;
        XRenderPictFormat* format = XRenderFindVisualFormat(display, attributes.visual);
        if (!format) continue;
        XRenderPictureAttributes pa{};
        pa.subwindow_mode = IncludeInferiors;
        const Picture source = XRenderCreatePicture(display, window, format, CPSubwindowMode, &pa);
        const bool translucent = format->type == PictTypeDirect && format->direct.alphaMask != 0;
        XRenderComposite(display, translucent ? PictOpOver : PictOpSrc, source, None, target,
                         static_cast<int>(part.x - inside.x), static_cast<int>(part.y - inside.y), 0, 0,
                         static_cast<int>(part.x - box.x), static_cast<int>(part.y - box.y),
                         static_cast<unsigned>(part.width), static_cast<unsigned>(part.height));
        XRenderFreePicture(display, source);
    }
    if (children) XFree(children);
}

}  // namespace ondrava
