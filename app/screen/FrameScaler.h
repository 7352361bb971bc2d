// Scales 32-bit BGRX images with libyuv's box filter into a buffer it owns, and tells whether the result
// differs from the previous one. Used by one thread at a time (the capture queue).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/screen/CaptureBackend.h"

namespace ondrava {

class FrameScaler {
public:
    // Scales `source` to width x height; the result stays valid until the next call. Absent when the sizes
    // are unusable.
    std::optional<CapturedImage> scale(const CapturedImage& source, std::int64_t width, std::int64_t height);
    // True when the last scaled image equals the one before it (same size, same pixels).
    bool unchanged() const { return unchanged_; }
    // Forgets the previous image, so that the next one counts as changed.
    void forget() { previousValid_ = false; }

private:
    std::vector<std::uint8_t> buffers_[2];
    int current_ = 0;
    bool previousValid_ = false;
    std::int64_t previousWidth_ = 0;
    std::int64_t previousHeight_ = 0;
    bool unchanged_ = false;
};

}  // namespace ondrava
