// Keeps a scaled copy of a 32-bit BGRX source image (libyuv's box filter), brought up to date on each call by
// scaling again only what the source's changes can reach, and tells whether and where the copy changed.
// Used by one thread at a time (the capture queue).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/screen/BandPool.h"
#include "app/screen/CaptureBackend.h"
#include "app/screen/ImageChanges.h"

namespace ondrava {

class FrameScaler {
public:
    // With a pool, a whole image is scaled and compared in bands of rows on its threads; the pool must
    // outlive the scaler.
    explicit FrameScaler(BandPool* pool = nullptr);

    // Beyond this many changed rectangles their bounding box is scaled instead.
    static constexpr std::size_t maxParts = 32;
    // Changes whose scaled rectangles cover more than this share of the image are scaled as a whole, which
    // costs less per pixel.
    static constexpr double wholeAbove = 0.5;

    // Brings the kept image of width x height up to date with `source`, whose pixels outside `changes` must
    // be those of the previous call. The whole image is scaled again when nothing is kept yet or a size
    // differs from the previous call. The result stays valid until the next call; absent when the sizes are
    // unusable. Its history names the rows of the kept image that changed since the previous result (every
    // image this scaler gives out has a number of its own; an unchanged image keeps the previous one).
    std::optional<CapturedImage> scale(const CapturedImage& source, std::int64_t width, std::int64_t height,
                                       const ImageChanges& changes = ImageChanges::all());
    // True when the last call left the kept image as it was.
    bool unchanged() const { return unchanged_; }
    // Forgets the kept image, so that the next call scales everything and counts as a change.
    void forget() { keptValid_ = false; }

    // The part of a width x height image scaled from `source` whose pixels may depend on the source pixels
    // in `changed`: the changed area mapped through the scale and widened by the filter's reach.
    static ImageRect reach(const ImageRect& changed, std::int64_t sourceWidth, std::int64_t sourceHeight,
                           std::int64_t width, std::int64_t height);

private:
    bool scaleWhole(const CapturedImage& source, std::int64_t width, std::int64_t height);
    bool scaleParts(const CapturedImage& source, std::int64_t width, std::int64_t height,
                    const std::vector<ImageRect>& parts);
    void noteChangedRows(std::int64_t x, std::int64_t width, std::int64_t from, std::int64_t to);
    bool scaleInto(std::vector<std::uint8_t>& out, const CapturedImage& source, std::int64_t width,
                   std::int64_t height, const ImageRect& part);

    BandPool* const pool_;
    std::vector<std::uint8_t> kept_;
    std::vector<std::uint8_t> scratch_;
    bool keptValid_ = false;
    std::int64_t sourceWidth_ = 0, sourceHeight_ = 0;
    std::int64_t width_ = 0, height_ = 0;
    bool unchanged_ = false;
    std::uint64_t keptId_ = 0;
    ImageHistory history_;
};

}  // namespace ondrava
