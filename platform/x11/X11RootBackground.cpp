/*
 * Paints the root window's background into a Render picture by borrowing a hidden
 * override-redirect window whose background is ParentRelative. Each paint moves that window over
 * the box and redirects it off screen with Composite. It then maps the window so the server fills
 * its pixmap with the root background, copies that into the target, and unmaps and unredirects it
 * again. The window takes no input and is left out of own-window tracking.
 */
#include "platform/x11/X11RootBackground.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

namespace ondrava {

X11RootBackground::X11RootBackground(X11CaptureConnection& connection, X11OwnWindows& ownWindows)
    : connection_(connection) {
    // Without Composite, Shape or a live connection, window_ stays zero and every paint returns
    // false.
    if (!connection_.hasComposite() || !connection_.hasShape() || connection_.lost()) return;
    auto* display = connection_.display();
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = ParentRelative;  // the root's background, aligned with the root
    attributes.override_redirect = True;            // no window manager frames or moves it
    window_ = XCreateWindow(display, connection_.root(), 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixmap | CWOverrideRedirect, &attributes);
    // An empty input shape lets clicks pass through to whatever is below while it is mapped.
    XShapeCombineRectangles(display, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    ownWindows.leaveOut(window_);
}

X11RootBackground::~X11RootBackground() {
    if (!window_ || connection_.lost()) return;
    XDestroyWindow(connection_.display(), window_);
    // Syncing collects any error from the destroy here rather than leaving it for a later request.
    XSync(connection_.display(), False);
    connection_.takeError();
}

bool X11RootBackground::paint(unsigned long target, const X11Rect& box) {
    if (!window_ || box.empty() || connection_.lost()) return false;
    auto* display = connection_.display();
    XMoveResizeWindow(display, window_, static_cast<int>(box.x), static_cast<int>(box.y),
                      static_cast<unsigned>(box.width), static_cast<unsigned>(box.height));
    XCompositeRedirectWindow(display, window_, CompositeRedirectManual);
    // The sync makes any error from the move or redirect show up now, before the window is mapped.
    XSync(display, False);
    if (connection_.takeError() != 0) return false;  // someone else redirects it by hand: mapped, it would show
    // Mapping paints its background, the root's, into its off-screen pixmap.
    XMapWindow(display, window_);
    bool ok = false;
    if (XRenderPictFormat* format = XRenderFindVisualFormat(display, DefaultVisual(display, DefaultScreen(display)))) {
        const Picture source = XRenderCreatePicture(display, window_, format, 0, nullptr);
        // PictOpSrc replaces the target's pixels, box.width by box.height from its origin, with no
        // blending.
        XRenderComposite(display, PictOpSrc, source, None, target, 0, 0, 0, 0, 0, 0, static_cast<unsigned>(box.width),
                         static_cast<unsigned>(box.height));
        XRenderFreePicture(display, source);
        ok = true;
    }
    // Undone after every paint so the window never stays mapped or redirected between calls.
    XUnmapWindow(display, window_);
    XCompositeUnredirectWindow(display, window_, CompositeRedirectManual);
    return ok;
}

}  // namespace ondrava
