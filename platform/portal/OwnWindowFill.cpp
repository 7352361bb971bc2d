/*
 * Greys out desktop rectangles in a picture of a desktop area, which may be shown at another
 * scale. Each rectangle is clipped to the area, mapped into picture pixels and painted row by row,
 * and the picture rectangles that were painted are returned to the caller.
 */
#include "platform/portal/OwnWindowFill.h"

#include <algorithm>
#include <cstring>

namespace ondrava {

std::vector<ImageRect> fillOwnWindows(const std::vector<X11Rect>& rects, const X11Rect& area, std::uint8_t* pixels,
                                      std::int64_t width, std::int64_t height, std::int64_t stride) {
    std::vector<ImageRect> painted;
    if (area.empty() || width <= 0 || height <= 0) return painted;
    for (const auto& r : rects) {
        const X11Rect inside = r.intersected(area);
        if (inside.empty()) continue;
        // Outward rounding: a window edge between two picture pixels paints both.
        const auto left = std::clamp<std::int64_t>((inside.x - area.x) * width / area.width, 0, width);
        const auto top = std::clamp<std::int64_t>((inside.y - area.y) * height / area.height, 0, height);
        const auto right = std::clamp<std::int64_t>(
            ((inside.x + inside.width - area.x) * width + area.width - 1) / area.width, 0, width);
        const auto bottom = std::clamp<std::int64_t>(
            ((inside.y + inside.height - area.y) * height + area.height - 1) / area.height, 0, height);
        if (right <= left || bottom <= top) continue;
        for (std::int64_t y = top; y < bottom; ++y) {
            std::memset(pixels + y * stride + left * 4, ownWindowGrey, static_cast<std::size_t>((right - left) * 4));
        }
        painted.push_back({left, top, right - left, bottom - top});
    }
    return painted;
}

}  // namespace ondrava
