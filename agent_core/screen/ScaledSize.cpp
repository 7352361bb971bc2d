#include "agent_core/screen/ScaledSize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ondrava {

PixelSize scaledSize(std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t maxWidth) {
    if (pixelWidth <= 0 || pixelHeight <= 0) return {};
    const std::int64_t w = std::min(std::max<std::int64_t>(maxWidth, 2), pixelWidth);
    const double rawHeight =
        std::round(static_cast<double>(w) * static_cast<double>(pixelHeight) / static_cast<double>(pixelWidth));
    // Mathematically rawHeight <= pixelHeight, but near the int64 limit the double may round past it.
    const std::int64_t h = rawHeight >= 0x1p63 ? INT64_MAX : static_cast<std::int64_t>(rawHeight);
    return {w & ~std::int64_t{1}, std::max<std::int64_t>(h & ~std::int64_t{1}, 2)};
}

}  // namespace ondrava
