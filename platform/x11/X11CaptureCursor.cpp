/*
 * Tracks the pointer image through XFixes and draws it over grabbed pixels. update reads the
 * position and shape, keeps a copy of the pixels, and reports whether the change is visible in an
 * area. draw then blends the stored image into a BGRX buffer, so draw uses whatever the last
 * update saw.
 */
#include "platform/x11/X11CaptureCursor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace ondrava {

bool X11CaptureCursor::update(const X11Rect& area) {
    // XFixes comes with XDamage; without it the pointer is simply not drawn.
    if (!connection_.hasDamage()) return false;
    XFixesCursorImage* image = XFixesGetCursorImage(connection_.display());
    // Clears any error this request raised, so a later caller does not read it as its own.
    connection_.takeError();
    if (!image) return false;
    // The image's top-left is the pointer position minus the hotspot. A pointer at (100,50) with
    // hotspot (4,2) gives (96,48).
    const X11Rect bounds{image->x - image->xhot, image->y - image->yhot, image->width, image->height};
    const bool changed = bounds != bounds_ || image->cursor_serial != serial_;
    // The old bounds count too: where the pointer left must also be redrawn.
    const bool shows = !bounds.intersected(area).empty() || !bounds_.intersected(area).empty();
    if (changed) {
        argb_.resize(static_cast<std::size_t>(image->width) * image->height);
        // XFixes delivers each pixel in an unsigned long, and each one is narrowed to 32 bits.
        for (std::size_t i = 0; i < argb_.size(); ++i) argb_[i] = static_cast<std::uint32_t>(image->pixels[i]);
        bounds_ = bounds;
        serial_ = image->cursor_serial;
    }
    XFree(image);
    return changed && shows;
}

void X11CaptureCursor::draw(const X11Rect& area, std::uint8_t* pixels, std::int64_t stride) const {
    const auto visible = bounds_.intersected(area);
    if (visible.empty()) return;
    for (std::int64_t y = visible.y; y < visible.y + visible.height; ++y) {
        // Both pointers start at the visible part's left edge in their own images. The source is
        // indexed in pointer-image pixels, the target in bytes of the area.
        const std::uint32_t* src = argb_.data() + (y - bounds_.y) * bounds_.width + (visible.x - bounds_.x);
        std::uint8_t* dst = pixels + (y - area.y) * stride + (visible.x - area.x) * 4;
        for (std::int64_t x = 0; x < visible.width; ++x, ++src, dst += 4) {
            const std::uint32_t p = *src;
            const std::uint32_t alpha = p >> 24;
            if (alpha == 0) continue;
            // This is a premultiplied "over": out = src + dst×(255−a)/255, rounded. With a=128,
            // src 100 and dst 200: (200×127+127)/255 = 100, so the result is 200. Byte 0 gets the
            // low (blue) byte, which matches BGRX, and the fourth byte is left alone.
            const std::uint32_t keep = 255 - alpha;
            dst[0] = static_cast<std::uint8_t>((p & 0xFF) + (dst[0] * keep + 127) / 255);
            dst[1] = static_cast<std::uint8_t>(((p >> 8) & 0xFF) + (dst[1] * keep + 127) / 255);
            dst[2] = static_cast<std::uint8_t>(((p >> 16) & 0xFF) + (dst[2] * keep + 127) / 255);
        }
    }
}

}  // namespace ondrava
