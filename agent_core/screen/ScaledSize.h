// The pixel size of the images sent for a display: a pure function, safe on any thread.
#pragma once

#include <cstdint>

namespace ondrava {

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Never enlarges; width at most max(maxWidth, 2); both sides even, height at least 2; (0, 0) for an empty
// source. The height follows the width before it is made even, so the aspect ratio is kept as closely as
// the even rounding allows.
PixelSize scaledSize(std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t maxWidth);

}  // namespace ondrava
