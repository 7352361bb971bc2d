#include "app/screen/FrameScaler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include <libyuv/scale_argb.h>

namespace ondrava {
namespace {

// Numbers are unique in the process, so that an image of one scaler is never taken for one of another.
std::atomic<std::uint64_t> lastImageId{0};

// The destination span [lo, hi) whose pixels may read source pixels in [from, to). Every filter libyuv
// picks for a reduction reads at most the source pixels from one before a destination pixel's own span to
// one after it; two on each side in the source and one more in the destination leave room for rounding.
std::pair<std::int64_t, std::int64_t> reachAlong(std::int64_t from, std::int64_t to, std::int64_t sourceLength,
                                                 std::int64_t length) {
    if (sourceLength == length) return {std::clamp<std::int64_t>(from, 0, length), std::clamp<std::int64_t>(to, 0, length)};
    const double step = static_cast<double>(sourceLength) / static_cast<double>(length);
    const auto lo = static_cast<std::int64_t>(std::floor(static_cast<double>(from - 2) / step)) - 1;
    const auto hi = static_cast<std::int64_t>(std::ceil(static_cast<double>(to + 2) / step)) + 1;
    return {std::clamp<std::int64_t>(lo, 0, length), std::clamp<std::int64_t>(hi, 0, length)};
}

ImageRect boundingBox(const std::vector<ImageRect>& rects) {
    auto left = rects.front().x, top = rects.front().y;
    auto right = left + rects.front().width, bottom = top + rects.front().height;
    for (const auto& r : rects) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
    }
    return {left, top, right - left, bottom - top};
}

}  // namespace

ImageRect FrameScaler::reach(const ImageRect& changed, std::int64_t sourceWidth, std::int64_t sourceHeight,
                             std::int64_t width, std::int64_t height) {
    const std::int64_t left = std::max<std::int64_t>(changed.x, 0);
    const std::int64_t top = std::max<std::int64_t>(changed.y, 0);
    const std::int64_t right = std::min(changed.x + changed.width, sourceWidth);
    const std::int64_t bottom = std::min(changed.y + changed.height, sourceHeight);
    if (changed.empty() || right <= left || bottom <= top) return {};
    const auto [x0, x1] = reachAlong(left, right, sourceWidth, width);
    const auto [y0, y1] = reachAlong(top, bottom, sourceHeight, height);
    return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<CapturedImage> FrameScaler::scale(const CapturedImage& source, std::int64_t width, std::int64_t height,
                                                const ImageChanges& changes) {
    constexpr std::int64_t limit = std::numeric_limits<int>::max() / 4;
    if (!source.pixels || source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0 ||
        source.width > limit || source.height > limit || source.stride < source.width * 4 || source.stride > limit * 4 ||
        width > limit || height > limit || width * height > limit) {
        keptValid_ = false;
        return std::nullopt;
    }
    const bool sameSizes = keptValid_ && width == width_ && height == height_ && source.width == sourceWidth_ &&
                           source.height == sourceHeight_;
    const std::uint64_t previousId = sameSizes ? keptId_ : 0;
    history_.changes = ImageChanges::only({});
    std::vector<ImageRect> parts;
    bool whole = !sameSizes || changes.everything;
    if (!whole) {
        for (const auto& changed : changes.rects) {
            const auto part = reach(changed, source.width, source.height, width, height);
            if (!part.empty()) parts.push_back(part);
        }
        if (parts.size() > maxParts) parts = {boundingBox(parts)};
        double area = 0;
        for (const auto& part : parts) area += static_cast<double>(part.width) * static_cast<double>(part.height);
        whole = area > wholeAbove * static_cast<double>(width) * static_cast<double>(height);
    }
    const bool ok = whole ? scaleWhole(source, width, height) : scaleParts(source, width, height, parts);
    if (!ok) {
        keptValid_ = false;
        return std::nullopt;
    }
    if (!sameSizes) history_.changes = ImageChanges::all();
    if (!unchanged_ || !sameSizes) keptId_ = ++lastImageId;
    history_.id = keptId_;
    history_.previous = unchanged_ && sameSizes ? keptId_ : previousId;
    keptValid_ = true;
    sourceWidth_ = source.width;
    sourceHeight_ = source.height;
    width_ = width;
    height_ = height;
    return CapturedImage{kept_.data(), width, height, width * 4, history_};
}

void FrameScaler::noteChangedRows(std::int64_t x, std::int64_t width, std::int64_t from, std::int64_t to) {
    auto& rects = history_.changes.rects;
    // Runs of rows of the same part that follow one another make one rectangle.
    if (!rects.empty() && rects.back().x == x && rects.back().width == width &&
        rects.back().y + rects.back().height == from) {
        rects.back().height = to - rects.back().y;
        return;
    }
    rects.push_back({x, from, width, to - from});
}

FrameScaler::FrameScaler(BandPool* pool) : pool_(pool) {}

bool FrameScaler::scaleWhole(const CapturedImage& source, std::int64_t width, std::int64_t height) {
    scratch_.resize(static_cast<std::size_t>(width * 4 * height));
    const bool comparable = keptValid_ && width == width_ && height == height_ && kept_.size() == scratch_.size();
    // Bands of rows are scaled, and compared with the kept image, each on its own: row by row, so that the
    // comparison a whole scale needs anyway also tells where the image changed.
    // Twice as many bands as threads, so that a thread the system lets wait holds up less of the frame.
    const auto bands = static_cast<std::int64_t>(pool_ ? 2 * pool_->width() : 1);
    const std::int64_t rowsPerBand = (height + bands - 1) / bands;
    std::vector<std::vector<std::int64_t>> changedRows(static_cast<std::size_t>(bands));
    std::vector<char> failed(static_cast<std::size_t>(bands), 0);
    const auto scaleBand = [&](std::size_t band) {
        const std::int64_t top = static_cast<std::int64_t>(band) * rowsPerBand;
        const std::int64_t bottom = std::min(height, top + rowsPerBand);
        if (top >= bottom) return;
        if (!scaleInto(scratch_, source, width, height, {0, top, width, bottom - top})) {
            failed[band] = 1;
            return;
        }
        if (!comparable) return;
        const auto bytes = static_cast<std::size_t>(width * 4);
        for (std::int64_t row = top; row < bottom; ++row) {
            const auto at = static_cast<std::size_t>(row) * bytes;
            if (std::memcmp(kept_.data() + at, scratch_.data() + at, bytes) != 0) changedRows[band].push_back(row);
        }
    };
    if (bands > 1) {
        pool_->run(static_cast<std::size_t>(bands), scaleBand);
    } else {
        scaleBand(0);
    }
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;
    for (const auto& rows : changedRows) {
        for (const auto row : rows) noteChangedRows(0, width, row, row + 1);
    }
    unchanged_ = comparable && history_.changes.rects.empty();
    std::swap(kept_, scratch_);
    return true;
}

bool FrameScaler::scaleParts(const CapturedImage& source, std::int64_t width, std::int64_t height,
                             const std::vector<ImageRect>& parts) {
    const std::int64_t stride = width * 4;
    scratch_.resize(kept_.size());
    bool changed = false;
    for (const auto& part : parts) {
        if (!scaleInto(scratch_, source, width, height, part)) return false;
        const auto offset = [&](std::int64_t row) { return static_cast<std::size_t>(row * stride + part.x * 4); };
        const auto bytes = static_cast<std::size_t>(part.width * 4);
        for (std::int64_t row = part.y; row < part.y + part.height; ++row) {
            if (std::memcmp(kept_.data() + offset(row), scratch_.data() + offset(row), bytes) == 0) continue;
            std::memcpy(kept_.data() + offset(row), scratch_.data() + offset(row), bytes);
            noteChangedRows(part.x, part.width, row, row + 1);
            changed = true;
        }
    }
    unchanged_ = !changed;
    return true;
}

bool FrameScaler::scaleInto(std::vector<std::uint8_t>& out, const CapturedImage& source, std::int64_t width,
                            std::int64_t height, const ImageRect& part) {
    const std::int64_t stride = width * 4;
    if (width == source.width && height == source.height) {
        for (std::int64_t row = part.y; row < part.y + part.height; ++row) {
            std::memcpy(out.data() + row * stride + part.x * 4, source.pixels + row * source.stride + part.x * 4,
                        static_cast<std::size_t>(part.width * 4));
        }
        return true;
    }
    if (part == ImageRect{0, 0, width, height}) {
        return libyuv::ARGBScale(source.pixels, static_cast<int>(source.stride), static_cast<int>(source.width),
                                 static_cast<int>(source.height), out.data(), static_cast<int>(stride),
                                 static_cast<int>(width), static_cast<int>(height), libyuv::kFilterBox) == 0;
    }
    // libyuv's row functions do whole groups of pixels with vector code and the rest one by one, which may
    // round differently; columns cut at multiples of the widest group are computed the way a full scale
    // computes them.
    constexpr std::int64_t group = 16;
    ImageRect clip = part;
    clip.x = part.x / group * group;
    clip.width = std::min(width, (part.x + part.width + group - 1) / group * group) - clip.x;
    // A clipped scale that starts right of the left edge reads a few pixels past the right end of the source
    // rows it uses; on the last source row that would be past the image, so parts that reach the bottom start
    // at the left edge, where the reading stays inside the rows.
    if (clip.y + clip.height >= height) {
        clip.width += clip.x;
        clip.x = 0;
    }
    return libyuv::ARGBScaleClip(source.pixels, static_cast<int>(source.stride), static_cast<int>(source.width),
                                 static_cast<int>(source.height), out.data(), static_cast<int>(stride),
                                 static_cast<int>(width), static_cast<int>(height), static_cast<int>(clip.x),
                                 static_cast<int>(clip.y), static_cast<int>(clip.width), static_cast<int>(clip.height),
                                 libyuv::kFilterBox) == 0;
}

}  // namespace ondrava
