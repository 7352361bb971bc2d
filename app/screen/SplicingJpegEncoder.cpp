/*
 * Encodes a captured frame as one JPEG while re-encoding only the rows of MCUs that changed.
 * rowsToEncode picks the rows, and encode groups runs of them into bands. Each band is converted
 * into the shared Y, U and V planes and encoded into its own strip. The strip is cut into per-row
 * coded bytes held in kept_. assembled then joins kept_'s header and rows with restart markers.
 * kept_ is cleared on any failure, so the next frame is encoded whole.
 */
#include "app/screen/SplicingJpegEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <libyuv/convert_from_argb.h>

namespace ondrava {
namespace {

constexpr int rowPixels = JpegStripCompressor::rowPixels;

// Example: roundUp(1080, 16) = 1095 / 16 * 16 = 1088.
std::int64_t roundUp(std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; }

// Repeats the last of `width` samples over the rest of each row, as far as `stride`.
void padColumns(std::uint8_t* plane, std::size_t stride, std::int64_t width, std::int64_t from, std::int64_t to) {
    // Needs width of at least 1, because the fill value is read from line[used - 1]; encode
    // rejects zero widths.
    const auto used = static_cast<std::size_t>(width);
    if (used >= stride) return;
    for (std::int64_t row = from; row < to; ++row) {
        std::uint8_t* line = plane + static_cast<std::size_t>(row) * stride;
        // Example: width 1366 in a stride of 1376 copies the last sample into the remaining 10
        // bytes.
        std::memset(line + used, line[used - 1], stride - used);
    }
}

// Repeats row `last` over the rows after it, up to `end`.
void padRows(std::uint8_t* plane, std::size_t stride, std::int64_t last, std::int64_t end) {
    // Copies the whole stride, column padding included, so padColumns must run on that row first.
    const std::uint8_t* source = plane + static_cast<std::size_t>(last) * stride;
    for (std::int64_t row = last + 1; row < end; ++row) std::memcpy(plane + static_cast<std::size_t>(row) * stride, source, stride);
}

}  // namespace

SplicingJpegEncoder::SplicingJpegEncoder(BandPool* pool) : pool_(pool) {}

int SplicingJpegEncoder::jpegQuality(double quality) {
    // Catches NaN too. Example: 0.75 gives 75, and 0.004 rounds to 0 and is raised to 1.
    if (!(quality > 0)) return 1;
    if (quality >= 1) return 100;
    const auto q = static_cast<int>(std::lround(quality * 100));
    return q < 1 ? 1 : q;
}

std::optional<std::string> SplicingJpegEncoder::encode(const CapturedImage& image, double quality) {
    constexpr auto intMax = std::numeric_limits<int>::max();
    // The stride also has to fit an int, because it is handed to libyuv as one.
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.width > JpegStripCompressor::maxSide ||
        image.height > JpegStripCompressor::maxSide || image.stride < image.width * 4 || image.stride > intMax) {
        return std::nullopt;
    }
    const int q = jpegQuality(quality);
    const bool sameFrame = image.width == kept_.width && image.height == kept_.height && q == kept_.quality;
    // The same image as last time, at the same size and quality, is only reassembled from kept
    // bytes. An id of 0 means nothing is kept.
    if (sameFrame && kept_.id != 0 && image.history.id == kept_.id) return assembled();

    const auto redo = rowsToEncode(image, q);
    const int rows = static_cast<int>(redo.size());
    const bool whole = std::all_of(redo.begin(), redo.end(), [](bool b) { return b; });
    // A whole encode drops every kept row and sizes the planes for this image; every row is then
    // written again.
    if (whole) {
        kept_ = {};
        resizePlanes(image);
        kept_.rows.resize(redo.size());
    }
    // Runs of changed rows, cut into bands so that the pool's threads share a long run. Each band is
    // converted and encoded on its own and touches only its own rows of the planes and of kept_.
    // Twice as many bands as threads, so that a thread the system lets wait holds up less of the frame.
    const int threads = pool_ ? 2 * static_cast<int>(pool_->width()) : 1;
    // Example: 68 rows with a pool of width 4 give 8 threads, so bands are at most (68 + 7) / 8 =
    // 9 rows.
    const int longest = std::max(1, (rows + threads - 1) / threads);
    std::vector<std::pair<int, int>> bands;
    for (int row = 0; row < rows;) {
        if (!redo[static_cast<std::size_t>(row)]) {
            ++row;
            continue;
        }
        int end = row;
        while (end < rows && redo[static_cast<std::size_t>(end)]) ++end;
        // A band never spans an unchanged row; a long run is cut into pieces of at most longest
        // rows.
        for (int first = row; first < end; first += longest) bands.emplace_back(first, std::min(end, first + longest));
        row = end;
    }
    // Compressors and strips only grow and are reused by band index across frames.
    while (compressors_.size() < bands.size()) {
        compressors_.push_back(std::make_unique<JpegStripCompressor>());
        strips_.emplace_back();
    }
    std::vector<std::size_t> headers(bands.size(), 0);  // 0: the band failed
    const auto encodeBand = [&](std::size_t i) {
        const auto [first, end] = bands[i];
        convert(image, first, end);
        auto& strip = strips_[i];
        // Each band writes only its own strip, headers slot and kept_.rows entries. A failed
        // encode, or a layout whose row count differs from the band's, leaves its header at 0.
        if (!compressors_[i]->encode(planes(), first, end - first, q, strip)) return;
        const auto layout = JpegStripCompressor::layout(strip);
        if (layout.rows.size() != static_cast<std::size_t>(end - first)) return;
        for (int r = first; r < end; ++r) {
            const auto& span = layout.rows[static_cast<std::size_t>(r - first)];
            kept_.rows[static_cast<std::size_t>(r)].assign(strip, span.offset, span.length);
        }
        headers[i] = layout.header;
    };
    if (pool_) {
        pool_->run(bands.size(), encodeBand);
    } else {
        for (std::size_t i = 0; i < bands.size(); ++i) encodeBand(i);
    }
    // Clearing kept_ sets its id to 0, so the next frame cannot keep any row.
    if (std::find(headers.begin(), headers.end(), 0) != headers.end()) {
        kept_ = {};
        return std::nullopt;
    }
    if (whole) {
        // The first band's header, but for the height of the whole picture.
        kept_.header.assign(strips_[0], 0, headers[0]);
        if (!JpegStripCompressor::restateHeight(kept_.header, static_cast<int>(image.height))) {
            kept_ = {};
            return std::nullopt;
        }
        kept_.width = image.width;
        kept_.height = image.height;
        kept_.quality = q;
    }
    // Set after a partial encode too: the spliced rows now belong to this image.
    kept_.id = image.history.id;
    return assembled();
}

std::string SplicingJpegEncoder::assembled() {
    std::string out;
    // Sized from the previous file plus an eighth, as a guess at this one's length.
    out.reserve(lastBytes_ + lastBytes_ / 8);
    out = kept_.header;
    // Every restart marker is numbered by its row's place in the whole picture.
    const std::size_t rows = kept_.rows.size();
    for (std::size_t row = 0; row < rows; ++row) {
        out += kept_.rows[row];
        out.push_back(static_cast<char>(0xFF));
        // Restart markers cycle 0xD0 to 0xD7 by row, and the last row gets the end-of-image marker
        // instead. Example with 68 rows: row 8 gets 0xD0 again, row 67 gets 0xD9.
        out.push_back(static_cast<char>(row + 1 < rows ? 0xD0 + (row & 7) : 0xD9));
    }
    lastBytes_ = out.size();
    return out;
}

std::vector<bool> SplicingJpegEncoder::rowsToEncode(const CapturedImage& image, int quality) const {
    const int rows = JpegStripCompressor::rowsOf(static_cast<int>(image.height));
    const auto& history = image.history;
    // Rows can be kept only if this image directly follows the kept one (previous == kept id) at
    // the same size, quality and row count.
    const bool keep = kept_.id != 0 && history.id != 0 && history.previous == kept_.id && !history.changes.everything &&
                      image.width == kept_.width && image.height == kept_.height && quality == kept_.quality &&
                      kept_.rows.size() == static_cast<std::size_t>(rows);
    if (!keep) return std::vector<bool>(static_cast<std::size_t>(rows), true);
    std::vector<bool> redo(static_cast<std::size_t>(rows), false);
    for (const auto& r : history.changes.rects) {
        const std::int64_t top = std::max<std::int64_t>(r.y, 0);
        const std::int64_t bottom = std::min(r.y + r.height, image.height);
        const std::int64_t left = std::max<std::int64_t>(r.x, 0);
        const std::int64_t right = std::min(r.x + r.width, image.width);
        if (r.empty() || bottom <= top || right <= left) continue;
        // Example: a rect with y 20 and height 20 covers pixels 20 to 39, which fall in rows 1 and
        // 2.
        for (std::int64_t row = top / rowPixels; row <= (bottom - 1) / rowPixels; ++row) {
            redo[static_cast<std::size_t>(row)] = true;
        }
    }
    return redo;
}

void SplicingJpegEncoder::resizePlanes(const CapturedImage& image) {
    width_ = image.width;
    height_ = image.height;
    planeWidth_ = roundUp(image.width, rowPixels);
    planeHeight_ = roundUp(image.height, rowPixels);
    // Example: width 1366 pads to a Y stride of 1376 and a chroma stride of 688; height 1080 pads
    // to 1088 plane rows.
    yStride_ = static_cast<std::size_t>(planeWidth_);
    chromaStride_ = yStride_ / 2;
    y_.resize(yStride_ * static_cast<std::size_t>(planeHeight_));
    u_.resize(chromaStride_ * static_cast<std::size_t>(planeHeight_ / 2));
    v_.resize(u_.size());
}

void SplicingJpegEncoder::convert(const CapturedImage& image, int firstRow, int endRow) {
    const std::int64_t top = std::int64_t{firstRow} * rowPixels;
    // top is a multiple of 16, so the chroma row top / 2 lines up with the luma rows.
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{endRow} * rowPixels, image.height);
    const std::size_t chromaTop = static_cast<std::size_t>(top / 2);
    // libyuv's full-range (JPEG) conversion: the encoder's own colour conversion is then skipped.
    libyuv::ARGBToJ420(image.pixels + top * image.stride, static_cast<int>(image.stride),
                       y_.data() + static_cast<std::size_t>(top) * yStride_, static_cast<int>(yStride_),
                       u_.data() + chromaTop * chromaStride_, static_cast<int>(chromaStride_),
                       v_.data() + chromaTop * chromaStride_, static_cast<int>(chromaStride_),
                       static_cast<int>(image.width), static_cast<int>(bottom - top));
    // Chroma has half the width and height, rounded up. Example: bottom 1080 gives chroma rows up
    // to 540.
    const std::int64_t chromaWidth = (image.width + 1) / 2;
    const std::int64_t chromaBottom = (bottom + 1) / 2;
    padColumns(y_.data(), yStride_, image.width, top, bottom);
    padColumns(u_.data(), chromaStride_, chromaWidth, top / 2, chromaBottom);
    padColumns(v_.data(), chromaStride_, chromaWidth, top / 2, chromaBottom);
    // Only the band that reaches the picture's bottom fills the plane rows below it. Example: rows
    // 1080 to 1087 repeat row 1079, and chroma rows 540 to 543 repeat row 539.
    if (bottom == image.height) {
        padRows(y_.data(), yStride_, bottom - 1, planeHeight_);
        padRows(u_.data(), chromaStride_, chromaBottom - 1, planeHeight_ / 2);
        padRows(v_.data(), chromaStride_, chromaBottom - 1, planeHeight_ / 2);
    }
}

JpegPlanes SplicingJpegEncoder::planes() const {
    // The picture's own size is passed with the padded strides.
    return {y_.data(), u_.data(), v_.data(), yStride_, chromaStride_, static_cast<int>(width_), static_cast<int>(height_)};
}

}  // namespace ondrava
