/*
 * Takes the agent's own windows out of captured frames. Without Composite, the covered rectangles
 * are filled flat grey. With it, the root's subwindows are redirected on first use, so every
 * window keeps its whole content off screen. The scene without our windows is then rebuilt in a
 * server pixmap: background first, then every other viewable top-level window from bottom to top.
 * erase() and rebuildWhole() use that scene as it is. eraseFromScreen() lays it only where our
 * windows draw, through an alpha mask held over time by held_, so the compositing manager's
 * picture stays elsewhere. Results come back through X11CaptureGrabber and are copied per
 * rectangle at 4 bytes a pixel.
 */
#include "platform/x11/X11OwnWindowEraser.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include "app/session/AgentLog.h"

namespace ondrava {
namespace {

constexpr std::uint8_t flatGrey = 0x40;

// The pixmap that desktop setters publish as the wallpaper (_XROOTPMAP_ID), or None.
Pixmap publishedWallpaper(Display* display, Window root) {
    // True makes the lookup fail instead of creating the atom, so None comes back when no setter
    // ever published one.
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
    // Format-32 items come back as longs, the size of a Pixmap; any other format or count gives
    // None.
    const Pixmap wallpaper = format == 32 && items == 1 ? *reinterpret_cast<Pixmap*>(data) : None;
    XFree(data);
    return wallpaper;
}

// rects must not be empty, since front() is read. (0,0,10,10) and (20,5,5,5) give (0,0,25,10).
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
            // Offsets are taken from the area's top-left corner at 4 bytes a pixel: a rectangle at
            // x 110 in an area at x 100 starts 40 bytes into its row. Every byte of the pixel is
            // set, including the fourth.
            std::memset(pixels + (y - area.y) * stride + (r.x - area.x) * 4, flatGrey, static_cast<std::size_t>(r.width * 4));
        }
    }
}

}  // namespace

X11OwnWindowEraser::X11OwnWindowEraser(X11CaptureConnection& connection, X11OwnWindows& ownWindows)
    : connection_(connection), ownWindows_(ownWindows) {}

X11OwnWindowEraser::~X11OwnWindowEraser() {
    // Only when this eraser redirected and the server is still there. XSync waits until any error
    // from the call has come back, and takeError() drops it so that a later reader on the
    // connection does not see it.
    if (redirected_ && !connection_.lost()) {
        XCompositeUnredirectSubwindows(connection_.display(), connection_.root(), CompositeRedirectAutomatic);
        XSync(connection_.display(), False);
        connection_.takeError();
    }
}

void X11OwnWindowEraser::erase(const std::vector<X11Rect>& rects, const X11Rect& area, std::uint8_t* pixels,
                               std::int64_t stride) {
    // Nothing covered leaves the pixels as they are.
    if (rects.empty()) return;
    // A failed rebuild falls through to the grey fill. The log line below is written only when
    // Composite is missing, so that fallback goes unlogged.
    if (connection_.hasComposite() && rebuild(rects, area, pixels, stride)) return;
    if (!connection_.hasComposite()) {
        // Static, so the line appears once per process and not once per eraser.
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
    // The rebuilt scene replaces the whole area and is read straight into into.
    return composite(area, [&](unsigned long pixmap) { return into.grabFrom(pixmap, 0, 0, area.width, area.height); });
}

bool X11OwnWindowEraser::eraseFromScreen(const std::vector<X11OwnWindowCover>& windows,
                                         const std::vector<X11Rect>& lingering, const X11Rect& area,
                                         X11CaptureGrabber& into, TimePoint now) {
    if (!connection_.hasComposite()) return false;
    std::vector<X11Rect> rects;
    // Both our windows' current rectangles and the lingering ones go into rects, which is the set
    // of places whose pixels get replaced.
    for (const auto& window : windows) rects.insert(rects.end(), window.rects.begin(), window.rects.end());
    std::vector<X11Rect> gone;
    for (const auto& r : lingering) {
        // Lingering rectangles are clipped to the area, and any wholly outside it are dropped.
        if (const auto part = r.intersected(area); !part.empty()) gone.push_back(part);
    }
    rects.insert(rects.end(), gone.begin(), gone.end());
    // Returns false with nothing done when there is nothing to replace.
    if (rects.empty()) return false;
    const X11Rect box = boundingBox(rects);
    // When the replaced places span the whole area, the result is composed over the area and read
    // directly, with no screen grab.
    if (box == area) {
        return compositeOverScreen(windows, gone, area, area, now, [&](unsigned long pixmap) {
            return into.grabFrom(pixmap, 0, 0, area.width, area.height);
        });
    }
    // readback_ is sized to the area and reused between calls, so it also fits any box inside the
    // area.
    if (!readback_ || readback_->width() != area.width || readback_->height() != area.height) {
        readback_ = std::make_unique<X11CaptureGrabber>(connection_, area.width, area.height);
    }
    // The screen is grabbed into into first; afterwards only the replaced rectangles are
    // overwritten.
    if (!readback_->valid() || !into.grab(area.x, area.y)) return false;
    const bool ok = compositeOverScreen(windows, gone, box, area, now, [&](unsigned long pixmap) {
        return readback_->grabFrom(pixmap, 0, 0, box.width, box.height);
    });
    if (!ok) return false;
    for (const auto& r : rects) {
        for (std::int64_t y = r.y; y < r.y + r.height; ++y) {
            // readback_ rows are taken box.width*4 bytes apart, matching the box-sized pixmap that
            // was read: a rectangle at (box.x+5, box.y+2) starts (2*box.width+5)*4 bytes in.
            std::memcpy(into.pixels() + (y - area.y) * into.stride() + (r.x - area.x) * 4,
                        readback_->pixels() + (y - box.y) * box.width * 4 + (r.x - box.x) * 4,
                        static_cast<std::size_t>(r.width * 4));
        }
    }
    return true;
}

bool X11OwnWindowEraser::rebuild(const std::vector<X11Rect>& rects, const X11Rect& area, std::uint8_t* pixels,
                                 std::int64_t stride) {
    // Only the bounding box of the covered rectangles is composed, not the whole area.
    const X11Rect box = boundingBox(rects);
    if (!readback_ || readback_->width() != area.width || readback_->height() != area.height) {
        readback_ = std::make_unique<X11CaptureGrabber>(connection_, area.width, area.height);
    }
    if (!readback_->valid()) return false;
    const bool ok = composite(box, [&](unsigned long pixmap) {
        return readback_->grabFrom(pixmap, 0, 0, box.width, box.height);
    });
    if (!ok) return false;
    // Only the covered rectangles are copied, so the rest of the frame stays as the caller grabbed
    // it.
    for (const auto& r : rects) {
        for (std::int64_t y = r.y; y < r.y + r.height; ++y) {
            std::memcpy(pixels + (y - area.y) * stride + (r.x - area.x) * 4,
                        readback_->pixels() + (y - box.y) * box.width * 4 + (r.x - box.x) * 4,
                        static_cast<std::size_t>(r.width * 4));
        }
    }
    return true;
}

// Builds the scene without our windows for the box in a pixmap of the default depth, hands it to
// read, then frees it.
bool X11OwnWindowEraser::composite(const X11Rect& box, const std::function<bool(unsigned long pixmap)>& read) {
    auto* display = connection_.display();
    // Redirected before painting, so the other windows have their whole content to read, including
    // where ours cover them.
    redirect();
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
    // Drops any error from the sequence, such as a window that vanished while it was painted.
    connection_.takeError();
    return ok;
}

void X11OwnWindowEraser::redirect() {
    // Redirected once for the eraser's lifetime; the destructor undoes it.
    if (redirected_) return;
    // Redirected windows keep their whole content off screen, also where our windows cover them.
    XCompositeRedirectSubwindows(connection_.display(), connection_.root(), CompositeRedirectAutomatic);
    redirected_ = true;
}

// The screen as shown where our windows draw nothing (no alpha within their shapes), what lies beneath
// wherever they draw: the compositing manager's own picture stays around them, its shadows and effects
// included.
bool X11OwnWindowEraser::compositeOverScreen(const std::vector<X11OwnWindowCover>& windows,
                                             const std::vector<X11Rect>& lingering, const X11Rect& box,
                                             const X11Rect& area, TimePoint now,
                                             const std::function<bool(unsigned long pixmap)>& read) {
    auto* display = connection_.display();
    const int screen = DefaultScreen(display);
    XRenderPictFormat* format = XRenderFindVisualFormat(display, DefaultVisual(display, screen));
    XRenderPictFormat* alphaFormat = XRenderFindStandardFormat(display, PictStandardA8);
    if (!format || !alphaFormat) return false;
    const auto width = static_cast<unsigned>(box.width);
    const auto height = static_cast<unsigned>(box.height);
    const auto depth = static_cast<unsigned>(DefaultDepth(display, screen));

    const Pixmap shownPixmap = XCreatePixmap(display, connection_.root(), width, height, depth);
    const Picture shown = XRenderCreatePicture(display, shownPixmap, format, 0, nullptr);
    XRenderPictureAttributes inferiors{};
    inferiors.subwindow_mode = IncludeInferiors;
    // IncludeInferiors makes the root picture show the windows on it and not just the root's own
    // background.
    const Picture rootPicture = XRenderCreatePicture(display, connection_.root(), format, CPSubwindowMode, &inferiors);
    // The source origin is the box's corner on the root, so shown holds exactly the box.
    XRenderComposite(display, PictOpSrc, rootPicture, None, shown, static_cast<int>(box.x), static_cast<int>(box.y), 0,
                     0, 0, 0, width, height);
    XRenderFreePicture(display, rootPicture);

    redirect();
    const Pixmap beneathPixmap = XCreatePixmap(display, connection_.root(), width, height, depth);
    const Picture beneath = XRenderCreatePicture(display, beneathPixmap, format, 0, nullptr);
    // Same scene as composite() builds: background, then the other windows.
    paintBackground(beneath, box);
    paintWindows(beneath, box);

    const Pixmap oursPixmap = XCreatePixmap(display, connection_.root(), width, height, 8);
    const Picture ours = XRenderCreatePicture(display, oursPixmap, alphaFormat, 0, nullptr);
    const XRenderColor none{0, 0, 0, 0};
    // The mask starts as nothing; wherever it ends up full, beneath replaces shown.
    XRenderFillRectangle(display, PictOpSrc, ours, &none, 0, 0, width, height);
    const XRenderColor all{0, 0, 0, 0xFFFF};
    const auto takeWhole = [&](const X11Rect& r) {
        XRenderFillRectangle(display, PictOpSrc, ours, &all, static_cast<int>(r.x - box.x), static_cast<int>(r.y - box.y),
                             static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
    };
    // Taken whole once the alphas are in: what lingers, and windows that have no alpha or cannot be read.
    std::vector<X11Rect> whole = lingering;
    // Set after the first window whose alpha was copied. It sends later windows through scratch
    // and turns on the doublings below.
    bool translucent = false;
    Pixmap scratchPixmap = None;
    Picture scratch = None;
    for (const auto& window : windows) {
        XWindowAttributes attributes{};
        XRenderPictFormat* windowFormat = XGetWindowAttributes(display, window.window, &attributes)
                                              ? XRenderFindVisualFormat(display, attributes.visual)
                                              : nullptr;
        if (!windowFormat) {
            // Gone or unreadable a moment after it was listed: the screen may still show it.
            whole.insert(whole.end(), window.rects.begin(), window.rects.end());
            continue;
        }
        if (windowFormat->type != PictTypeDirect || windowFormat->direct.alphaMask == 0) {
            // Without alpha it takes all of its shape.
            whole.insert(whole.end(), window.rects.begin(), window.rects.end());
            continue;
        }
        // Its alpha is copied (far cheaper than blending it), straight into the mask for the first such
        // window, through a scratch picture and a saturating sum for the others, which may overlap it.
        if (translucent && scratch == None) {
            scratchPixmap = XCreatePixmap(display, connection_.root(), width, height, 8);
            scratch = XRenderCreatePicture(display, scratchPixmap, alphaFormat, 0, nullptr);
        }
        const Picture into = translucent ? scratch : ours;
        const Picture source = XRenderCreatePicture(display, window.window, windowFormat, CPSubwindowMode, &inferiors);
        for (const auto& r : window.rects) {
            const int x = static_cast<int>(r.x - box.x), y = static_cast<int>(r.y - box.y);
            const auto w = static_cast<unsigned>(r.width), h = static_cast<unsigned>(r.height);
            // The source is read relative to the window's inside corner: a rectangle at (300,200)
            // in a window whose inside starts at (250,150) reads from (50,50).
            XRenderComposite(display, PictOpSrc, source, None, into, static_cast<int>(r.x - window.insideX),
                             static_cast<int>(r.y - window.insideY), 0, 0, x, y, w, h);
            // A plain copy into ours would wipe an earlier window's alpha where the two overlap;
            // the saturating add keeps both.
            if (into == scratch) XRenderComposite(display, PictOpAdd, scratch, None, ours, x, y, 0, 0, x, y, w, h);
        }
        XRenderFreePicture(display, source);
        translucent = true;
    }
    if (scratch != None) {
        XRenderFreePicture(display, scratch);
        XFreePixmap(display, scratchPixmap);
    }
    // Done after the alpha copies, so that no later copy lowers these rectangles below full.
    for (const auto& r : whole) takeWhole(r);
    // Where ours are translucent the screen holds part of them: the desktop beneath is taken whole there.
    // Eight saturating doublings make any alpha above nothing full.
    for (int i = 0; translucent && i < 8; ++i) {
        // A faint alpha of 1 doubles to 2, 4, … and saturates at 255 after eight rounds, while 0
        // stays 0.
        XRenderComposite(display, PictOpAdd, ours, None, ours, 0, 0, 0, 0, 0, 0, width, height);
    }
    // held_ adds what our windows drew over the last one to two periods inside the box to the
    // mask.
    held_.holdAndAdd(ours, box, area, now);
    // The desktop beneath is opaque: through the all-or-nothing mask it replaces the screen or leaves it.
    XRenderComposite(display, PictOpOver, beneath, ours, shown, 0, 0, 0, 0, 0, 0, width, height);

    // The result is read while the pixmap still exists; every resource is then freed whatever read
    // returned.
    const bool ok = read(shownPixmap);
    XRenderFreePicture(display, ours);
    XFreePixmap(display, oursPixmap);
    XRenderFreePicture(display, beneath);
    XFreePixmap(display, beneathPixmap);
    XRenderFreePicture(display, shown);
    XFreePixmap(display, shownPixmap);
    // Drops the errors of windows that went away partway through.
    connection_.takeError();
    return ok;
}

// The desktop's wallpaper where a desktop setter published one, else the background painted on the root
// window itself, black when neither can be had. A compositing manager that publishes no wallpaper (it paints
// the desktop's background itself, or its own colour) gives black here: it redirects our window for the
// root's background by hand as well, so that cannot be read either.
void X11OwnWindowEraser::paintBackground(unsigned long target, const X11Rect& box) {
    auto* display = connection_.display();
    const Pixmap wallpaper = publishedWallpaper(display, connection_.root());
    if (wallpaper == None) {
        // Made on the first call that finds no published wallpaper, then reused.
        if (!rootBackground_) rootBackground_ = std::make_unique<X11RootBackground>(connection_, ownWindows_);
        if (!rootBackground_->paint(target, box)) {
            const XRenderColor black{0, 0, 0, 0xFFFF};
            XRenderFillRectangle(display, PictOpSrc, target, &black, 0, 0, static_cast<unsigned>(box.width),
                                 static_cast<unsigned>(box.height));
        }
        return;
    }
    // Copied whole, so that any part of the box the wallpaper does not reach comes out black.
    const int screen = DefaultScreen(display);
    const Picture source = XRenderCreatePicture(display, wallpaper, XRenderFindVisualFormat(display, DefaultVisual(display, screen)), 0, nullptr);
    // The source offset is the box's corner, so the wallpaper pixel at (box.x, box.y) lands at the
    // target's (0,0).
    XRenderComposite(display, PictOpSrc, source, None, target, static_cast<int>(box.x), static_cast<int>(box.y), 0, 0,
                     0, 0, static_cast<unsigned>(box.width), static_cast<unsigned>(box.height));
    XRenderFreePicture(display, source);
}

// Every other viewable top-level window, bottom to top, border and shape included, each clipped to the box.
void X11OwnWindowEraser::paintWindows(unsigned long target, const X11Rect& box) {
    auto* display = connection_.display();
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // When the query fails, only the background stays in the target.
    if (!XQueryTree(display, connection_.root(), &rootReturn, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        // XQueryTree lists the children in stacking order, bottom first, so each later window
        // paints over the earlier ones.
        const Window window = children[i];
        // The agent's own windows are the ones left out.
        if (ownWindows_.isOwn(window)) continue;
        XWindowAttributes attributes{};
        // Windows that are unmapped, not viewable or InputOnly are skipped, and so is one that
        // vanished after the query, whose attributes cannot be read.
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
            attributes.c_class != InputOutput) {
            continue;
        }
        const std::int64_t border = attributes.border_width;
        // The position X reports is the border's outer corner, so a 100-wide window with a 2-pixel
        // border covers 104 pixels.
        const X11Rect outer{attributes.x, attributes.y, attributes.width + 2 * border, attributes.height + 2 * border};
        const X11Rect part = outer.intersected(box);
        if (part.empty()) continue;
        XRenderPictFormat* format = XRenderFindVisualFormat(display, attributes.visual);
        if (!format) continue;
        XRenderPictureAttributes pa{};
        pa.subwindow_mode = IncludeInferiors;
        const Picture source = XRenderCreatePicture(display, window, format, CPSubwindowMode, &pa);
        // A window with alpha is blended Over what lies beneath it; an opaque one simply replaces
        // it.
        const bool translucent = format->type == PictTypeDirect && format->direct.alphaMask != 0;
        const std::int64_t insideX = outer.x + border, insideY = outer.y + border;
        // The offset places the window's inside corner within the target, where the shape
        // rectangles are anchored.
        const bool shaped = clipToShape(target, window, insideX - box.x, insideY - box.y, outer.width, outer.height, border);
        // The border lies at negative offsets from the window's inside corner, in the same off-screen pixmap.
        XRenderComposite(display, translucent ? PictOpOver : PictOpSrc, source, None, target,
                         static_cast<int>(part.x - insideX), static_cast<int>(part.y - insideY), 0, 0,
                         static_cast<int>(part.x - box.x), static_cast<int>(part.y - box.y),
                         static_cast<unsigned>(part.width), static_cast<unsigned>(part.height));
        if (shaped) {
            XRenderPictureAttributes unclipped{};
            // The clip is removed again so that the next window is not cut by this window's shape.
            unclipped.clip_mask = None;
            XRenderChangePicture(display, target, CPClipMask, &unclipped);
        }
        XRenderFreePicture(display, source);
    }
    if (children) XFree(children);
}

// Returns true only when it set a clip on the picture, which the caller then has to remove. Shape
// rectangles are relative to the inside corner, so an unshaped window reports
// (-border,-border,outerWidth,outerHeight).
bool X11OwnWindowEraser::clipToShape(unsigned long picture, unsigned long window, std::int64_t x, std::int64_t y,
                                     std::int64_t outerWidth, std::int64_t outerHeight, std::int64_t border) {
    // Without the Shape extension every window is drawn as an unshaped rectangle.
    if (!connection_.hasShape()) return false;
    auto* display = connection_.display();
    int count = 0, ordering = 0;
    XRectangle* shape = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
    if (!shape) {
        // No rectangles and no error: shaped to nothing, so nothing of it shows.
        if (count != 0 || connection_.takeError() != 0) return false;
        // An empty clip list lets nothing through.
        XRenderSetPictureClipRectangles(display, picture, 0, 0, nullptr, 0);
        return true;
    }
    // With a 2-pixel border, a 100x50 window whose single rectangle is (-2,-2,104,54) is unshaped
    // and needs no clip.
    const bool whole = count == 1 && shape[0].x == -border && shape[0].y == -border && shape[0].width == outerWidth &&
                       shape[0].height == outerHeight;
    // The rectangles are moved to the window's inside corner in the target.
    if (!whole) XRenderSetPictureClipRectangles(display, picture, static_cast<int>(x), static_cast<int>(y), shape, count);
    XFree(shape);
    return !whole;
}

}  // namespace ondrava
