// Turns one captured image into a JPEG file (port). Called on the capture queue only.
// Real adapter: SplicingJpegEncoder; fake: tests/fakes/FakeImageEncoder.
#pragma once

#include <optional>
#include <string>

#include "app/screen/CaptureBackend.h"

namespace ondrava {

class ImageEncoder {
public:
    virtual ~ImageEncoder() = default;
    // quality from 0 to 1; absent when the image cannot be encoded.
    virtual std::optional<std::string> encode(const CapturedImage& image, double quality) = 0;
};

}  // namespace ondrava
