// JPEG encoding that redoes only the rows of MCUs (16 pixel rows) that changed since the image it encoded
// last: each frame is a complete baseline JPEG file (4:2:0, one restart interval per row of MCUs), the
// unchanged rows' coded bytes taken over from the previous file. The result is byte for byte the file a
// whole encode of the same image gives, whether its rows were encoded on one thread or in bands on a pool's.
// Owned and used by one thread at a time (the capture queue).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/screen/BandPool.h"
#include "app/screen/ImageEncoder.h"
#include "app/screen/JpegStripCompressor.h"

namespace ondrava {

class SplicingJpegEncoder final : public ImageEncoder {
public:
    // With a pool, long runs of changed rows are encoded in bands on its threads; the pool must outlive
    // the encoder.
    explicit SplicingJpegEncoder(BandPool* pool = nullptr);

    std::optional<std::string> encode(const CapturedImage& image, double quality) override;

    // Quality 0..1 as libjpeg's 1..100.
    static int jpegQuality(double quality);

private:
    // The last file in parts: the header, and each row's coded bytes without its marker.
    struct Kept {
        std::string header;
        std::vector<std::string> rows;
        std::uint64_t id = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;
        int quality = 0;
    };

    // Which rows of MCUs must be encoded again; all of them when nothing can be kept.
    std::vector<bool> rowsToEncode(const CapturedImage& image, int quality) const;
    void convert(const CapturedImage& image, int firstRow, int endRow);
    void resizePlanes(const CapturedImage& image);
    JpegPlanes planes() const;
    std::string assembled();

    BandPool* const pool_;
    std::vector<std::unique_ptr<JpegStripCompressor>> compressors_;  // one per band
    std::vector<std::string> strips_;
    std::vector<std::uint8_t> y_, u_, v_;
    std::size_t yStride_ = 0, chromaStride_ = 0;
    std::int64_t width_ = 0, height_ = 0;  // of the picture in the planes
    std::int64_t planeWidth_ = 0, planeHeight_ = 0;
    Kept kept_;
    std::size_t lastBytes_ = 0;
};

}  // namespace ondrava
