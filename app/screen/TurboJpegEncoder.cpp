/*
 * Encodes a captured image of 4 bytes per pixel as JPEG in two steps. libyuv first converts it
 * into full-range 4:2:0 planes held in the member buffers. TurboJPEG then compresses those planes
 * with the handle made in the constructor. The handle and the buffers carry over from one call to
 * the next, so one instance serves one thread at a time.
 */
#include "app/screen/TurboJpegEncoder.h"

#include <cmath>
#include <limits>

#include <libyuv/convert_from_argb.h>
#include <turbojpeg.h>

namespace ondrava {

TurboJpegEncoder::TurboJpegEncoder() : handle_(tjInitCompress()) {}

TurboJpegEncoder::~TurboJpegEncoder() {
    if (handle_) tjDestroy(handle_);
}

// Maps 0..1 to 1..100. NaN, zero and negatives give 1, and 1 or more gives 100. 0.754 rounds to
// 75, and 0.004 rounds to 0 and is raised to 1.
int TurboJpegEncoder::jpegQuality(double quality) {
    if (!(quality > 0)) return 1;
    if (quality >= 1) return 100;
    const auto q = static_cast<int>(std::lround(quality * 100));
    return q < 1 ? 1 : q;
}

std::optional<std::string> TurboJpegEncoder::encode(const CapturedImage& image, double quality) {
    constexpr auto intMax = std::numeric_limits<int>::max();
    // Rejects sizes the int-based libraries cannot take. A width above INT_MAX/4 would overflow
    // the row size in bytes, and a stride shorter than one row of 4-byte pixels is refused.
    if (!handle_ || !image.pixels || image.width <= 0 || image.height <= 0 || image.width > intMax / 4 ||
        image.height > intMax || image.stride < image.width * 4 || image.stride > intMax) {
        return std::nullopt;
    }
    // libyuv's full-range (JPEG) conversion is faster than the encoder's own, which is then skipped.
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    // Chroma planes are half the size, rounded up, so a 5x3 image has 3x2 chroma samples.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    y_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    u_.resize(static_cast<std::size_t>(chromaWidth) * static_cast<std::size_t>(chromaHeight));
    v_.resize(u_.size());
    if (libyuv::ARGBToJ420(image.pixels, static_cast<int>(image.stride), y_.data(), width, u_.data(), chromaWidth,
                           v_.data(), chromaWidth, width, height) != 0) {
        return std::nullopt;
    }
    const unsigned char* planes[3] = {y_.data(), u_.data(), v_.data()};
    int strides[3] = {width, chromaWidth, chromaWidth};
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed = tjCompressFromYUVPlanes(handle_, planes, width, strides, height, TJSAMP_420, &jpeg, &size,
                                               jpegQuality(quality), 0);
    std::optional<std::string> result;
    // A failed or empty compression yields nullopt, and on every path the buffer TurboJPEG
    // allocated goes to tjFree.
    if (!failed && jpeg && size > 0) result.emplace(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    return result;
}

}  // namespace ondrava
