/*
 * Maps wl_shm formats to one of two byte orders. It then copies a screen copy's changed rows into
 * a tightly packed B, G, R, X image, flipping it when the compositor drew it upside down.
 */
#include "platform/wlroots/WlrPixels.h"

#include <algorithm>
#include <cstring>

#include <wayland-client-protocol.h>

namespace ondrava {

WlrPixelLayout wlrPixelLayout(std::uint32_t shmFormat) {
    switch (shmFormat) {
        case WL_SHM_FORMAT_XRGB8888:
        // wl_shm formats are little-endian, so XRGB8888 lies in memory as B, G, R, X, which is the
        // pipeline's order. The alpha byte of ARGB is carried along in the fourth byte.
        case WL_SHM_FORMAT_ARGB8888: return WlrPixelLayout::bgrx;
        case WL_SHM_FORMAT_XBGR8888:
        case WL_SHM_FORMAT_ABGR8888: return WlrPixelLayout::rgbx;
        default: return WlrPixelLayout::unsupported;
    }
}

ImageRect wlrDamageInImage(const ImageRect& damage, std::int64_t height, bool upsideDown) {
    if (!upsideDown) return damage;
    // Mirrors the rectangle vertically: in an image 1080 rows high, damage at y 0 that is 10 rows
    // tall lands at y 1070.
    return {damage.x, height - damage.y - damage.height, damage.width, damage.height};
}

void copyToBgrx(const std::uint8_t* source, std::int64_t stride, std::int64_t width, std::int64_t height,
                WlrPixelLayout layout, bool upsideDown, const ImageChanges& changes, std::uint8_t* into) {
    // Whole rows of every changed rectangle: rows are what is cheap to copy and what the scaler reads.
    std::vector<bool> rows(static_cast<std::size_t>(std::max<std::int64_t>(height, 0)), changes.everything);
    for (const auto& r : changes.rects) {
        for (std::int64_t y = std::max<std::int64_t>(r.y, 0); y < std::min(r.y + r.height, height); ++y) {
            rows[static_cast<std::size_t>(y)] = true;
        }
    }
    const auto rowBytes = static_cast<std::size_t>(width * 4);
    for (std::int64_t y = 0; y < height; ++y) {
        if (!rows[static_cast<std::size_t>(y)]) continue;
        // Source rows advance by the copy's stride, which may include padding, while destination
        // rows are exactly width * 4 bytes.
        const std::uint8_t* from = source + (upsideDown ? height - 1 - y : y) * stride;
        std::uint8_t* to = into + y * width * 4;
        if (layout == WlrPixelLayout::bgrx) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        for (std::int64_t x = 0; x < width; ++x) {
            to[x * 4 + 0] = from[x * 4 + 2];
            to[x * 4 + 1] = from[x * 4 + 1];
            to[x * 4 + 2] = from[x * 4 + 0];
            to[x * 4 + 3] = from[x * 4 + 3];
        }
    }
}

}  // namespace ondrava
