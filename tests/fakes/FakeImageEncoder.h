// An image encoder for logic tests: the JPEG's size is whatever the test asks for at each quality; every
// call is recorded. Test thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/screen/ImageEncoder.h"

namespace ondrava {

class FakeImageEncoder final : public ImageEncoder {
public:
    std::optional<std::string> encode(const CapturedImage& image, double quality) override {
        qualities.push_back(quality);
        const auto size = sizeFor ? sizeFor(quality) : std::optional<std::size_t>(100);
        if (!size) return std::nullopt;
        std::string jpeg(*size, 'j');
        if (!jpeg.empty()) jpeg[0] = static_cast<char>(image.pixels[0]);
        return jpeg;
    }

    // Bytes of the JPEG at a quality; absent makes the encoding fail.
    std::function<std::optional<std::size_t>(double quality)> sizeFor;
    std::vector<double> qualities;
};

}  // namespace ondrava
