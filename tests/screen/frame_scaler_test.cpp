/*
 * Tests a scaler that shrinks BGRX captures and, when told which source rectangles changed,
 * rescales only the output they can reach. The reference is always a fresh FrameScaler scaling the
 * same source from scratch. Partial updates must match it byte for byte, and unchanged() must be
 * true exactly when the output did not move. A BandPool split must equal one thread's result. Each
 * result's history must name every changed output pixel and chain its id to its predecessor's.
 * reach() maps a source rectangle to the output region it affects.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/screen/FrameScaler.h"

namespace ondrava {
namespace {

// A BGRX source with sharp edges and noise, its rows padded past the width as X servers may pad them.
class Source {
public:
    // Each row is the width in bytes plus 32 bytes of padding, so a width of 1280 gives a stride
    // of 5152. The padding keeps 0xEE while every pixel is painted once with seed 1.
    Source(std::int64_t width, std::int64_t height) : width_(width), height_(height), stride_(width * 4 + 32) {
        pixels_.assign(static_cast<std::size_t>(stride_ * height_), 0xEE);
        paint({0, 0, width, height}, 1);
    }

    // Gives every pixel of `rect` (clipped to the image) a new value drawn from `seed`.
    void paint(const ImageRect& rect, std::uint32_t seed) {
        // The loop bounds clip the rectangle, so a rect overhanging an edge paints only its inside
        // part, and an empty or outside rect paints nothing.
        for (std::int64_t y = std::max<std::int64_t>(rect.y, 0); y < std::min(rect.y + rect.height, height_); ++y) {
            for (std::int64_t x = std::max<std::int64_t>(rect.x, 0); x < std::min(rect.x + rect.width, width_); ++x) {
                // The value depends only on x, y and seed, so repainting with the same seed writes
                // the same bytes and a new seed writes new ones.
                std::uint32_t v = static_cast<std::uint32_t>(x * 73856093 ^ y * 19349663) * 2654435761u + seed * 40503u;
                v ^= v >> 13;
                auto* p = pixels_.data() + y * stride_ + x * 4;
                // Text-like strokes over a smooth ramp, so that both edges and gradients meet the filter.
                const bool stroke = ((x / 3 + y / 5 + seed) % 7) == 0;
                // Blue ramps left to right and green top to bottom, each with up to 31 of noise
                // added. Strokes are a flat 20 in all three colour channels, and byte 3, the
                // unused X byte, stays 0.
                p[0] = static_cast<std::uint8_t>(stroke ? 20 : (x * 255 / width_ + (v & 31)));
                p[1] = static_cast<std::uint8_t>(stroke ? 20 : (y * 255 / height_ + ((v >> 8) & 31)));
                p[2] = static_cast<std::uint8_t>(stroke ? 20 : (v >> 16));
                p[3] = 0;
            }
        }
    }

    // Points into pixels_, so the image is only valid while this Source lives and it reflects
    // later paint() calls.
    CapturedImage image() const { return {pixels_.data(), width_, height_, stride_}; }

private:
    std::int64_t width_, height_, stride_;
    std::vector<std::uint8_t> pixels_;
};

// Copies stride times height bytes starting at the first pixel.
std::vector<std::uint8_t> copyOf(const CapturedImage& image) {
    return {image.pixels, image.pixels + image.stride * image.height};
}

// The same source scaled from scratch.
std::vector<std::uint8_t> fullScale(const Source& source, std::int64_t width, std::int64_t height) {
    // A new scaler has no earlier result to reuse; an empty vector stands for a failed scale.
    FrameScaler fresh;
    const auto scaled = fresh.scale(source.image(), width, height);
    return scaled ? copyOf(*scaled) : std::vector<std::uint8_t>{};
}

struct Sizes {
    std::int64_t sourceWidth, sourceHeight, width, height;
};

// Each reduction libyuv treats its own way: fractional (bilinear), exact halves, quarters (box), thirds
// (point), odd sizes, one axis only, and no scaling at all.
const Sizes sizes[] = {
    {2880, 1800, 1280, 800}, {1600, 1000, 1280, 800}, {2560, 1600, 1280, 800}, {2560, 1600, 640, 400}, {1920, 1200, 640, 400},
    {1001, 777, 637, 495},   {2879, 1799, 1278, 798}, {1280, 801, 1280, 800},  {1281, 801, 1280, 800}, {1280, 800, 1280, 800},
};

class FrameScalerSizes : public ::testing::TestWithParam<Sizes> {};

TEST_P(FrameScalerSizes, ScalingOnlyTheChangesGivesTheFullScale) {
    const auto [sw, sh, w, h] = GetParam();
    struct Case {
        const char* what;
        std::vector<ImageRect> rects;
    };
    std::vector<ImageRect> glyphs;
    // Forty 7x11 glyph boxes 9 pixels apart on the middle row, starting at x = 40. The last one
    // ends at 40 + 39*9 + 7 = 398, which is inside every source width in sizes.
    for (int i = 0; i < 40; ++i) glyphs.push_back({40 + i * 9, sh / 2, 7, 11});
    const Case cases[] = {
        {"top-left pixel", {{0, 0, 1, 1}}},
        {"bottom-right pixel", {{sw - 1, sh - 1, 1, 1}}},
        {"one pixel on the right edge", {{sw - 1, sh / 3, 1, 1}}},
        {"one pixel on the bottom edge", {{sw / 3, sh - 1, 1, 1}}},
        {"one pixel inside", {{sw / 2 + 1, sh / 2 + 1, 1, 1}}},
        {"left column", {{0, 0, 1, sh}}},
        {"bottom row", {{0, sh - 1, sw, 1}}},
        {"bottom-right corner block", {{sw - 37, sh - 13, 37, 13}}},
        {"odd-sized block", {{101, 57, 37, 13}}},
        {"blocks overhanging every edge", {{-5, -5, 20, 9}, {sw - 9, -3, 30, 30}, {-2, sh - 4, 15, 15}, {sw - 4, sh - 7, 9, 9}}},
        {"overlapping blocks", {{200, 100, 60, 40}, {230, 120, 60, 40}}},
        {"a line of typed glyphs", glyphs},
        {"the whole source", {{0, 0, sw, sh}}},
        {"a band over half the height", {{0, sh / 4, sw, sh / 2 + 2}}},
    };
    Source source(sw, sh);
    FrameScaler scaler;
    // The first call has no history and scales everything; before is the from-scratch output it is
    // measured against.
    ASSERT_TRUE(scaler.scale(source.image(), w, h));
    auto before = fullScale(source, w, h);
    // Each case paints with a new seed so its pixels really change, and the scaler is told only
    // about those rects.
    std::uint32_t seed = 2;
    for (const auto& c : cases) {
        for (const auto& r : c.rects) source.paint(r, seed);
        ++seed;
        const auto scaled = scaler.scale(source.image(), w, h, ImageChanges::only(c.rects));
        ASSERT_TRUE(scaled) << c.what;
        const auto full = fullScale(source, w, h);
        // A reduction may step over a changed pixel altogether; then nothing changed in the scaled image.
        EXPECT_EQ(scaler.unchanged(), full == before) << c.what;
        EXPECT_TRUE(copyOf(*scaled) == full) << c.what;
        // before moves on so that the next case's unchanged() is judged against this case's
        // output.
        before = full;
    }
}

TEST_P(FrameScalerSizes, ChangesThatRepaintTheSamePixelsLeaveTheImageUnchanged) {
    const auto [sw, sh, w, h] = GetParam();
    Source source(sw, sh);
    FrameScaler scaler;
    ASSERT_TRUE(scaler.scale(source.image(), w, h));
    const auto before = fullScale(source, w, h);
    // Three ways of reporting nothing new: rects over pixels that were not repainted, everything,
    // and no rects at all. In each case the output must be judged unchanged and equal the earlier
    // scale.
    for (const auto& changes : {ImageChanges::only({{10, 10, 50, 50}, {sw - 3, sh - 3, 3, 3}}), ImageChanges::all(),
                                ImageChanges::only({})}) {
        const auto scaled = scaler.scale(source.image(), w, h, changes);
        ASSERT_TRUE(scaled);
        EXPECT_TRUE(scaler.unchanged()) << changes.everything << " " << changes.rects.size();
        EXPECT_TRUE(copyOf(*scaled) == before);
    }
}

// Bands scaled on a pool's threads make the image one thread makes, and name the same changed rows.
TEST_P(FrameScalerSizes, BandsOnAPoolGiveTheImageOfOneThread) {
    const auto [sw, sh, w, h] = GetParam();
    // Three helpers plus the calling thread share the bands.
    BandPool pool(3);
    Source source(sw, sh);
    FrameScaler alone;
    FrameScaler banded(&pool);
    // Both scalers scale the same source each round before it is painted, so the results after a
    // change are compared as well as the first.
    for (std::uint32_t seed = 2; seed < 5; ++seed) {
        const auto one = alone.scale(source.image(), w, h);
        const auto many = banded.scale(source.image(), w, h);
        ASSERT_TRUE(one && many);
        EXPECT_TRUE(copyOf(*one) == copyOf(*many)) << "seed " << seed;
        EXPECT_EQ(one->history.changes.everything, many->history.changes.everything);
        EXPECT_EQ(one->history.changes.rects, many->history.changes.rects) << "seed " << seed;
        EXPECT_EQ(alone.unchanged(), banded.unchanged());
        // For 2880x1800 this paints x 576 to 2015 and y 600 to 1049.
        source.paint({sw / 5, sh / 3, sw / 2, sh / 4}, seed);
    }
}

// What an encoder keeps from the previous image rests on this: every pixel that differs from the previous
// result lies in the changes its history names, and the numbers chain one image to the next.
TEST_P(FrameScalerSizes, HistoryNamesEveryPixelThatChanged) {
    const auto [sw, sh, w, h] = GetParam();
    struct Case {
        const char* what;
        std::vector<ImageRect> painted;
        ImageChanges reported;
    };
    // painted is what changes in the source; reported is what the scaler is told. Even when told
    // everything, the history must still list rects, as the check below requires.
    const Case cases[] = {
        {"a glyph", {{sw / 3, sh / 3, 9, 13}}, ImageChanges::only({{sw / 3, sh / 3, 9, 13}})},
        {"the bottom-right pixel", {{sw - 1, sh - 1, 1, 1}}, ImageChanges::only({{sw - 1, sh - 1, 1, 1}})},
        {"two blocks apart", {{0, 0, 30, 20}, {sw / 2, sh - 40, 60, 40}},
         ImageChanges::only({{0, 0, 30, 20}, {sw / 2, sh - 40, 60, 40}})},
        {"nothing", {}, ImageChanges::only({})},
        {"a block, the whole image scaled", {{sw / 4, sh / 2, 40, 30}}, ImageChanges::all()},
        {"most of the image", {{0, 0, sw, sh * 3 / 4}}, ImageChanges::only({{0, 0, sw, sh * 3 / 4}})},
    };
    Source source(sw, sh);
    FrameScaler scaler;
    // A scaler's first result has no predecessor: previous is 0 and everything is true.
    const auto first = scaler.scale(source.image(), w, h);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->history.changes.everything);
    EXPECT_EQ(first->history.previous, 0u);
    std::uint64_t id = first->history.id;
    auto before = copyOf(*first);
    std::uint32_t seed = 5;
    for (const auto& c : cases) {
        for (const auto& r : c.painted) source.paint(r, seed);
        ++seed;
        const auto scaled = scaler.scale(source.image(), w, h, c.reported);
        ASSERT_TRUE(scaled) << c.what;
        const auto& history = scaled->history;
        const auto after = copyOf(*scaled);
        ASSERT_FALSE(history.changes.everything) << c.what;
        EXPECT_EQ(history.previous, id) << c.what;
        // A result judged unchanged keeps the previous id; any change gets a new one.
        EXPECT_EQ(history.id == id, scaler.unchanged()) << c.what;
        // Every output pixel that differs from the previous result must lie in one of history's
        // rects. The indexing takes output rows to be exactly w*4 bytes.
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                const auto at = static_cast<std::size_t>((y * w + x) * 4);
                if (std::memcmp(before.data() + at, after.data() + at, 4) == 0) continue;
                const bool named = std::any_of(history.changes.rects.begin(), history.changes.rects.end(), [&](const ImageRect& r) {
                    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                });
                ASSERT_TRUE(named) << c.what << ": (" << x << ", " << y << ") changed unnamed";
            }
        }
        id = history.id;
        before = after;
    }
    // forget() drops the kept result, so even a call reporting no changes becomes a whole scale
    // with a new id and no predecessor.
    scaler.forget();
    const auto again = scaler.scale(source.image(), w, h, ImageChanges::only({}));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->history.changes.everything);
    EXPECT_EQ(again->history.previous, 0u);
    EXPECT_NE(again->history.id, id);
}

INSTANTIATE_TEST_SUITE_P(Reductions, FrameScalerSizes, ::testing::ValuesIn(sizes));

// Pixels outside the reported changes are taken as they were: that is where the saving lies, and it shows
// which calls scaled the whole image again.
TEST(FrameScaler, ScalesEverythingAgainOnlyWhenItMust) {
    struct Case {
        const char* what;
        std::int64_t width, height;
        ImageChanges changes;
        bool forget;
        bool whole;
    };
    // The "changes over most of the image" rect covers 2880x1000 of the 2880x1800 source, over
    // half of it, and already forces a whole scale. A different output size or a prior forget()
    // forces one too.
    const Case cases[] = {
        {"a small change", 1280, 800, ImageChanges::only({{100, 100, 20, 20}}), false, false},
        {"no change", 1280, 800, ImageChanges::only({}), false, false},
        {"everything", 1280, 800, ImageChanges::all(), false, true},
        {"changes over most of the image", 1280, 800, ImageChanges::only({{0, 0, 2880, 1000}}), false, true},
        {"another size", 960, 600, ImageChanges::only({{100, 100, 20, 20}}), false, true},
        {"after forget", 1280, 800, ImageChanges::only({{100, 100, 20, 20}}), true, true},
    };
    for (const auto& c : cases) {
        // A fresh source and scaler per case keeps the cases apart; before is a second scale of
        // the untouched source that reports no changes.
        Source source(2880, 1800);
        FrameScaler scaler;
        ASSERT_TRUE(scaler.scale(source.image(), 1280, 800));
        const auto before = copyOf(*scaler.scale(source.image(), 1280, 800, ImageChanges::only({})));
        if (c.forget) scaler.forget();
        // Reported: the changes; not reported: a block far from them, which only a whole scale picks up.
        for (const auto& r : c.changes.rects) source.paint(r, 7);
        source.paint({2000, 1500, 300, 200}, 8);
        const auto scaled = scaler.scale(source.image(), c.width, c.height, c.changes);
        ASSERT_TRUE(scaled) << c.what;
        const auto full = fullScale(source, c.width, c.height);
        // A whole scale also picks up the unreported block, so it must match the reference in full
        // and count as a change.
        if (c.whole) {
            EXPECT_TRUE(copyOf(*scaled) == full) << c.what;
            EXPECT_FALSE(scaler.unchanged()) << c.what;
            continue;
        }
        const auto got = copyOf(*scaled);
        // reach() gives the output area the unreported block could affect. The pixel one in from
        // its top-left corner must still hold its old value, so that area was not rescaled.
        const ImageRect unreported = FrameScaler::reach({2000, 1500, 300, 200}, 2880, 1800, 1280, 800);
        const auto at = static_cast<std::size_t>((unreported.y + 1) * 1280 * 4 + (unreported.x + 1) * 4);
        EXPECT_EQ(std::memcmp(got.data() + at, before.data() + at, 4), 0) << c.what << ": unreported change kept out";
        for (const auto& r : c.changes.rects) {
            // Inside the reach of each reported rect, every row must match the reference exactly.
            const ImageRect part = FrameScaler::reach(r, 2880, 1800, 1280, 800);
            for (std::int64_t y = part.y; y < part.y + part.height; ++y) {
                const auto row = static_cast<std::size_t>(y * 1280 * 4 + part.x * 4);
                EXPECT_EQ(std::memcmp(got.data() + row, full.data() + row, static_cast<std::size_t>(part.width * 4)), 0)
                    << c.what << ": row " << y;
            }
        }
        // In these cases a reported rect always shows in the output, while no rects means nothing
        // new.
        EXPECT_EQ(scaler.unchanged(), c.changes.rects.empty()) << c.what;
    }
}

// A source that ends where the process's memory ends, as a shared-memory grab may: any read past its last
// pixel faults.
TEST(FrameScaler, ChangesAtTheBottomRightReadNothingPastTheImage) {
    for (const auto& [sw, sh, w, h] : {Sizes{1600, 1000, 1280, 800}, Sizes{2880, 1800, 1280, 800}, Sizes{1001, 777, 637, 495}}) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const auto bytes = static_cast<std::size_t>(sw * 4 * sh);
        // Rounds the image size up to whole pages. With 4096-byte pages, for example, 1600*4*1000
        // = 6,400,000 bytes becomes 1563 pages, 6,402,048 bytes.
        const std::size_t mapped = (bytes + page - 1) / page * page;
        void* base = mmap(nullptr, mapped + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(base, MAP_FAILED);
        auto* start = static_cast<std::uint8_t*>(base);
        // The page after the image is made inaccessible, and the pixels are placed to end exactly
        // at its start, so a read one byte past the last pixel faults.
        ASSERT_EQ(mprotect(start + mapped, page, PROT_NONE), 0);
        std::uint8_t* pixels = start + mapped - bytes;
        for (std::size_t i = 0; i < bytes; ++i) pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
        // The stride is exactly width*4, with no padding, so the last row ends at the inaccessible
        // page.
        const CapturedImage source{pixels, sw, sh, sw * 4};
        FrameScaler scaler;
        ASSERT_TRUE(scaler.scale(source, w, h));
        for (const auto& changed : {ImageRect{sw - 1, sh - 1, 1, 1}, ImageRect{sw - 20, sh - 3, 7, 3},
                                    ImageRect{sw / 2, sh - 1, 1, 1}}) {
            // Flips the first byte of the last pixel each time, so every call has a real change at
            // the bottom-right.
            pixels[bytes - 4] ^= 0xFF;
            EXPECT_TRUE(scaler.scale(source, w, h, ImageChanges::only({changed})));
        }
        munmap(base, mapped + page);
    }
}

TEST(FrameScaler, ReachCoversTheFilterAndStaysInTheImage) {
    struct Case {
        const char* what;
        ImageRect changed;
        ImageRect expected;
    };
    // 2880 -> 1280 is a step of 2.25 source pixels per scaled pixel.
    const Case cases[] = {
        {"one pixel inside", {900, 450, 1, 1}, {398, 198, 5, 5}},
        {"top-left corner", {0, 0, 1, 1}, {0, 0, 3, 3}},
        {"bottom-right corner", {2879, 1799, 1, 1}, {1277, 797, 3, 3}},
        {"overhanging", {-50, -50, 100, 100}, {0, 0, 25, 25}},
        {"outside", {3000, 10, 5, 5}, {}},
        {"empty", {10, 10, 0, 5}, {}},
    };
    // Traced for "one pixel inside": 900/2.25 = 400 and 450/2.25 = 200, and the expected rect
    // spans two output pixels either side, 398 to 402. At the corners the same margin is clipped
    // to 3x3. An overhang clipped to source 0..50 reaches output 0..24. An outside or empty rect
    // gives an empty one.
    for (const auto& c : cases) EXPECT_EQ(FrameScaler::reach(c.changed, 2880, 1800, 1280, 800), c.expected) << c.what;
    // With no scaling, reach returns the rect unchanged, with no margin.
    EXPECT_EQ(FrameScaler::reach({5, 6, 7, 8}, 1280, 800, 1280, 800), (ImageRect{5, 6, 7, 8})) << "no scaling";
}

}  // namespace
}  // namespace ondrava
