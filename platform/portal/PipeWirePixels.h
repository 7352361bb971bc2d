// The pixel layouts a screen-cast stream may hand out, and their conversion into the capture's 32-bit BGRX
// rows: pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace ondrava {

enum class PipeWirePixelFormat { BGRx, BGRA, RGBx, RGBA };

// The layout of a SPA video format id; absent for every other one.
std::optional<PipeWirePixelFormat> pipeWirePixelFormat(std::uint32_t spaVideoFormat);

// Copies width x height pixels from `source` (rows of sourceStride bytes) into BGRX rows of targetStride bytes;
// the fourth byte of each target pixel is left as the source gave it.
void convertToBgrx(PipeWirePixelFormat format, const std::uint8_t* source, std::int64_t sourceStride,
                   std::int64_t width, std::int64_t height, std::uint8_t* target, std::int64_t targetStride);

// The pixels [first, end) of two rows of `width` 32-bit pixels outside which they are equal; absent when the
// rows are equal.
struct PixelSpan {
    std::int64_t first = 0, end = 0;
    friend bool operator==(const PixelSpan&, const PixelSpan&) = default;
};
std::optional<PixelSpan> differingPixels(const std::uint8_t* a, const std::uint8_t* b, std::int64_t width);

}  // namespace ondrava
