#include "app/screen/TurboJpegEncoder.h"

#include <cmath>
#include <limits>

#include <turbojpeg.h>

namespace ondrava {

TurboJpegEncoder::TurboJpegEncoder() : handle_(tjInitCompress()) {}

TurboJpegEncoder::~TurboJpegEncoder() {
    if (handle_) tjDestroy(handle_);
}

int TurboJpegEncoder::jpegQuality(double quality) {
    if (!(quality > 0)) return 1;
    if (quality >= 1) return 100;
    const auto q = static_cast<int>(std::lround(quality * 100));
    return q < 1 ? 1 : q;
}

std::optional<std::string> TurboJpegEncoder::encode(const CapturedImage& image, double quality) {
    constexpr auto intMax = std::numeric_limits<int>::max();
    if (!handle_ || !image.pixels || image.width <= 0 || image.height <= 0 || image.width > intMax / 4 ||
        image.height > intMax || image.stride < image.width * 4 || image.stride > intMax) {
        return std::nullopt;
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(handle_, image.pixels, static_cast<int>(image.width), static_cast<int>(image.stride),
                                   static_cast<int>(image.height), TJPF_BGRX, &jpeg, &size, TJSAMP_420,
                                   jpegQuality(quality), 0);
    std::optional<std::string> result;
    if (!failed && jpeg && size > 0) result.emplace(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    return result;
}

}  // namespace ondrava
