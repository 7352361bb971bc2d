#include "app/screen/FrameScaler.h"

#include <cstring>
#include <limits>

#include <libyuv/scale_argb.h>

namespace ondrava {

std::optional<CapturedImage> FrameScaler::scale(const CapturedImage& source, std::int64_t width, std::int64_t height) {
    constexpr std::int64_t limit = std::numeric_limits<int>::max() / 4;
    if (!source.pixels || source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0 ||
        source.width > limit || source.height > limit || source.stride > limit * 4 || width > limit || height > limit ||
        width * height > limit) {
        return std::nullopt;
    }
    current_ ^= 1;
    auto& out = buffers_[current_];
    const std::int64_t stride = width * 4;
    out.resize(static_cast<std::size_t>(stride * height));
    if (width == source.width && height == source.height) {
        for (std::int64_t row = 0; row < height; ++row) {
            std::memcpy(out.data() + row * stride, source.pixels + row * source.stride, static_cast<std::size_t>(stride));
        }
    } else if (libyuv::ARGBScale(source.pixels, static_cast<int>(source.stride), static_cast<int>(source.width),
                                 static_cast<int>(source.height), out.data(), static_cast<int>(stride),
                                 static_cast<int>(width), static_cast<int>(height), libyuv::kFilterBox) != 0) {
        previousValid_ = false;
        return std::nullopt;
    }
    const auto& before = buffers_[current_ ^ 1];
    unchanged_ = previousValid_ && previousWidth_ == width && previousHeight_ == height &&
                 std::memcmp(before.data(), out.data(), out.size()) == 0;
    previousValid_ = true;
    previousWidth_ = width;
    previousHeight_ = height;
    return CapturedImage{out.data(), width, height, stride};
}

}  // namespace ondrava
