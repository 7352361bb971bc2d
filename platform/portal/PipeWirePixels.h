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

}  // namespace ondrava
