/*
 * Holds two 8-bit alpha pixmaps of the shared area that rotate every period. [0] gathers masks
 * since since_, and [1] holds the period before, so a mark stays for one to two periods. Each call
 * adds the new mask into [0], then adds both pictures back into the mask within its box. The pair
 * is rebuilt and cleared whenever the area changes, and it is freed unless the connection is lost.
 */
#include "platform/x11/X11HeldAlpha.h"

#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

namespace ondrava {
namespace {

void clear(Display* display, Picture picture, const X11Rect& area) {
    const XRenderColor none{0, 0, 0, 0};
    XRenderFillRectangle(display, PictOpSrc, picture, &none, 0, 0, static_cast<unsigned>(area.width),
                         static_cast<unsigned>(area.height));
}

}  // namespace

X11HeldAlpha::~X11HeldAlpha() { release(); }

void X11HeldAlpha::release() {
    // Once the server is lost, freeing the ids would only fail, so they are left as they are.
    if (connection_.lost()) return;
    for (int i = 0; i < 2; ++i) {
        if (pictures_[i]) XRenderFreePicture(connection_.display(), pictures_[i]);
        if (pixmaps_[i]) XFreePixmap(connection_.display(), pixmaps_[i]);
        pictures_[i] = pixmaps_[i] = 0;
    }
}

void X11HeldAlpha::holdAndAdd(unsigned long mask, const X11Rect& box, const X11Rect& area, TimePoint now) {
    auto* display = connection_.display();
    // On first use, or when the area moves or changes size, the pair starts again empty and the
    // period timer restarts.
    if (!(area == area_) || !pictures_[0]) {
        release();
        XRenderPictFormat* alphaFormat = XRenderFindStandardFormat(display, PictStandardA8);
        // Without an A8 format nothing is held. pictures_[0] stays 0, so the next call tries
        // again.
        if (!alphaFormat) return;
        area_ = area;
        for (int i = 0; i < 2; ++i) {
            pixmaps_[i] = XCreatePixmap(display, connection_.root(), static_cast<unsigned>(area.width),
                                        static_cast<unsigned>(area.height), 8);
            pictures_[i] = XRenderCreatePicture(display, pixmaps_[i], alphaFormat, 0, nullptr);
            clear(display, pictures_[i], area);
        }
        since_ = now;
    }
    // With a period of 1 s and since_ at 0 s, a call at 1.2 s turns [0] into [1], clears the new
    // [0] and sets since_ to 1.2 s. At the next rotation the 0–1.2 s marks are cleared away.
    if (now - since_ >= period) {
        std::swap(pixmaps_[0], pixmaps_[1]);
        std::swap(pictures_[0], pictures_[1]);
        clear(display, pictures_[0], area);
        since_ = now;
    }
    // The box is offset into the area: a box at (110,50) inside an area at (100,0) lands at
    // (10,50).
    const int x = static_cast<int>(box.x - area.x), y = static_cast<int>(box.y - area.y);
    const auto width = static_cast<unsigned>(box.width), height = static_cast<unsigned>(box.height);
    // Saturating sums of all-or-nothing alphas stay all or nothing.
    XRenderComposite(display, PictOpAdd, mask, None, pictures_[0], 0, 0, 0, 0, x, y, width, height);
    // Runs after the mask went into [0], so earlier marks of this period come back into the mask.
    XRenderComposite(display, PictOpAdd, pictures_[0], None, mask, x, y, 0, 0, 0, 0, width, height);
    // Adds the marks of the previous period as well.
    XRenderComposite(display, PictOpAdd, pictures_[1], None, mask, x, y, 0, 0, 0, 0, width, height);
}

}  // namespace ondrava
