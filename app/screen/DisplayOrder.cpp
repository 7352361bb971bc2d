/*
 * Copies the platform's display list and stable-sorts it: the main display first, then the others
 * by left edge. Each entry then becomes a Display numbered by its position after sorting.
 */
#include "app/screen/DisplayOrder.h"

#include <algorithm>

namespace ondrava {

std::vector<Display> orderedDisplays(const ShareableContent& content) {
    std::vector<CaptureDisplayInfo> sorted = content.displays;
    const auto main = content.mainDisplayId;
    std::stable_sort(sorted.begin(), sorted.end(), [main](const CaptureDisplayInfo& a, const CaptureDisplayInfo& b) {
        const bool aMain = a.id == main;
        const bool bMain = b.id == main;
        if (aMain != bMain) return aMain;
        // Two entries with the main id compare equal, so they keep the platform's order.
        if (aMain) return false;
        return a.bounds.x < b.bounds.x;
    });
    std::vector<Display> displays;
    displays.reserve(sorted.size());
    for (const auto& info : sorted) {
        Display d;
        d.index = static_cast<std::int64_t>(displays.size());
        d.id = info.id;
        // Both mode sizes must be present. With either one missing, the point size is used for
        // both, so a 1440x900-point display reports 1440x900 pixels.
        const bool modeReadable = info.modePixelWidth && info.modePixelHeight;
        d.pixelWidth = modeReadable ? *info.modePixelWidth : info.width;
        d.pixelHeight = modeReadable ? *info.modePixelHeight : info.height;
        d.primary = info.id == main;
        d.cgBounds = info.bounds;
        displays.push_back(d);
    }
    return displays;
}

}  // namespace ondrava
