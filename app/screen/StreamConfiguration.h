// The size and pace a capture stream delivers frames at: a plain value, safe to copy across threads.
#pragma once

#include <chrono>
#include <cstdint>

namespace ondrava {

// Frame intervals are kept in 1/600 s so that every rate from 0.5 to 5 frames a second is exact enough.
using FrameInterval = std::chrono::duration<std::int64_t, std::ratio<1, 600>>;

struct StreamConfiguration {
    std::int64_t width = 0;   // scaled image size, in pixels
    std::int64_t height = 0;
    FrameInterval minimumFrameInterval{300};
    bool showsCursor = true;
    int queueDepth = 3;
    friend bool operator==(const StreamConfiguration&, const StreamConfiguration&) = default;
};

// The configuration for a display of the given pixel size: scaled by scaledSize to maxWidth, at most
// max(fps, 0.5) frames a second.
StreamConfiguration streamConfiguration(std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t maxWidth,
                                        double fps);

}  // namespace ondrava
