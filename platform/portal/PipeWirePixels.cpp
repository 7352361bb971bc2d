/*
 * Maps SPA video format ids to the four layouts the stream reads and converts rows of them to
 * BGRX. It also finds the span where two rows differ, so the stream copies only that span.
 */
#include "platform/portal/PipeWirePixels.h"

#include <algorithm>
#include <cstring>

#include <spa/param/video/raw.h>

namespace ondrava {

std::optional<PipeWirePixelFormat> pipeWirePixelFormat(std::uint32_t spaVideoFormat) {
    switch (spaVideoFormat) {
        case SPA_VIDEO_FORMAT_BGRx: return PipeWirePixelFormat::BGRx;
        case SPA_VIDEO_FORMAT_BGRA: return PipeWirePixelFormat::BGRA;
        case SPA_VIDEO_FORMAT_RGBx: return PipeWirePixelFormat::RGBx;
        case SPA_VIDEO_FORMAT_RGBA: return PipeWirePixelFormat::RGBA;
        default: return std::nullopt;
    }
}

void convertToBgrx(PipeWirePixelFormat format, const std::uint8_t* source, std::int64_t sourceStride,
                   std::int64_t width, std::int64_t height, std::uint8_t* target, std::int64_t targetStride) {
    // BGRx and BGRA already have BGRX byte order and are copied row by row; the RGB layouts swap
    // bytes 0 and 2.
    const bool swap = format == PipeWirePixelFormat::RGBx || format == PipeWirePixelFormat::RGBA;
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* in = source + y * sourceStride;
        std::uint8_t* out = target + y * targetStride;
        if (!swap) {
            std::memcpy(out, in, rowBytes);
            continue;
        }
        for (std::int64_t x = 0; x < width; ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
    }
}

std::optional<PixelSpan> differingPixels(const std::uint8_t* a, const std::uint8_t* b, std::int64_t width) {
    // Whole blocks are compared first (memcmp is fast where nothing differs), then pixels inside the first
    // block that differs from each end.
    constexpr std::int64_t block = 64;
    const auto same = [&](std::int64_t from, std::int64_t to) {
        return std::memcmp(a + from * 4, b + from * 4, static_cast<std::size_t>((to - from) * 4)) == 0;
    };
    std::int64_t first = 0;
    while (first < width && same(first, std::min(first + block, width))) first += block;
    if (first >= width) return std::nullopt;
    while (same(first, first + 1)) ++first;
    std::int64_t end = width;
    while (end - block > first && same(end - block, end)) end -= block;
    while (same(end - 1, end)) --end;
    // Take width 200 where only pixels 70 and 100 differ. Block 0..63 matches, so first stops at
    // 70. Block 136..199 matches, so end becomes 136 and then steps down to 101, giving [70, 101).
    return PixelSpan{first, end};
}

}  // namespace ondrava
