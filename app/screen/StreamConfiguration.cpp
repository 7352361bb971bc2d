/*
 * Turns a display's pixel size, a width limit and a requested frame rate into a
 * StreamConfiguration, leaving the cursor and queue depth at their defaults.
 */
#include "app/screen/StreamConfiguration.h"

#include <algorithm>
#include <cmath>

#include "agent_core/screen/ScaledSize.h"

namespace ondrava {

StreamConfiguration streamConfiguration(std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t maxWidth,
                                        double fps) {
    const auto size = scaledSize(pixelWidth, pixelHeight, maxWidth);
    // NaN compares false, so it takes the floor as well.
    const double rate = fps > 0.5 ? fps : 0.5;
    StreamConfiguration config;
    config.width = size.width;
    config.height = size.height;
    // A second is 600 ticks, so 2 fps gives 300 ticks and the 0.5 floor gives at most 1200.
    config.minimumFrameInterval = FrameInterval{std::llround(600.0 / rate)};
    return config;
}

}  // namespace ondrava
