// JPEG encoding with TurboJPEG (4:2:0 chroma, quality 0..1 mapped to 1..100). Owned and used by one thread
// at a time (the capture queue); the compressor handle and the plane buffers are reused for every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "app/screen/ImageEncoder.h"

namespace ondrava {

class TurboJpegEncoder final : public ImageEncoder {
public:
    TurboJpegEncoder();
    ~TurboJpegEncoder() override;
    TurboJpegEncoder(const TurboJpegEncoder&) = delete;
    TurboJpegEncoder& operator=(const TurboJpegEncoder&) = delete;

    std::optional<std::string> encode(const CapturedImage& image, double quality) override;

    static int jpegQuality(double quality);

private:
    void* handle_ = nullptr;
    std::vector<std::uint8_t> y_, u_, v_;
};

}  // namespace ondrava
