#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libyuv/convert_from_argb.h>
#include <turbojpeg.h>

#include "app/screen/SplicingJpegEncoder.h"

namespace ondrava {
namespace {

// A BGRX picture with text-like strokes over noise, its rows padded past the width.
class Picture {
public:
    Picture(std::int64_t width, std::int64_t height) : width_(width), height_(height), stride_(width * 4 + 12) {
        pixels_.assign(static_cast<std::size_t>(stride_ * height_), 0x5A);
        paint({0, 0, width, height}, 1);
    }

    void paint(const ImageRect& rect, std::uint32_t seed) {
        for (std::int64_t y = std::max<std::int64_t>(rect.y, 0); y < std::min(rect.y + rect.height, height_); ++y) {
            for (std::int64_t x = std::max<std::int64_t>(rect.x, 0); x < std::min(rect.x + rect.width, width_); ++x) {
                std::uint32_t v = static_cast<std::uint32_t>(x * 73856093 ^ y * 19349663) * 2654435761u + seed * 40503u;
                v ^= v >> 13;
                auto* p = pixels_.data() + y * stride_ + x * 4;
                const bool stroke = ((x / 2 + y / 3 + seed) % 5) == 0;
                p[0] = static_cast<std::uint8_t>(stroke ? 10 : v);
                p[1] = static_cast<std::uint8_t>(stroke ? 10 : v >> 8);
                p[2] = static_cast<std::uint8_t>(stroke ? 240 : v >> 16);
                p[3] = 0;
            }
        }
    }

    CapturedImage image(ImageHistory history = {}) const {
        return {pixels_.data(), width_, height_, stride_, std::move(history)};
    }

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

private:
    std::int64_t width_, height_, stride_;
    std::vector<std::uint8_t> pixels_;
};

ImageHistory follows(std::uint64_t id, std::uint64_t previous, std::vector<ImageRect> rects) {
    return {id, previous, ImageChanges::only(std::move(rects))};
}

std::string wholeEncode(const Picture& picture, double quality) {
    SplicingJpegEncoder fresh;
    return fresh.encode(picture.image(), quality).value_or("");
}

std::vector<std::uint8_t> decode(const std::string& jpeg, std::int64_t width, std::int64_t height) {
    tjhandle handle = tjInitDecompress();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
    const int failed = tjDecompress2(handle, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                                     pixels.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_BGRX, 0);
    tjDestroy(handle);
    return failed ? std::vector<std::uint8_t>{} : pixels;
}

// The picture as TurboJPEG encodes it from the same full-range planes, without restart intervals, decoded.
std::vector<std::uint8_t> turboPixels(const Picture& picture, double quality) {
    const auto image = picture.image();
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w * h)), u(static_cast<std::size_t>(cw * ch)), v(u.size());
    libyuv::ARGBToJ420(image.pixels, static_cast<int>(image.stride), y.data(), w, u.data(), cw, v.data(), cw, w, h);
    const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {w, cw, cw};
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompressFromYUVPlanes(handle, planes, w, strides, h, TJSAMP_420, &jpeg, &size,
                            SplicingJpegEncoder::jpegQuality(quality), 0);
    std::string bytes(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return decode(bytes, image.width, image.height);
}

// The markers after the scan's header, in order: a restart marker after each row of 16 pixel rows, numbered
// by the row's place modulo 8, then the end of the image.
std::vector<int> markersAfterScan(const std::string& jpeg) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.data());
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && data[at + 1] != 0xDA) at += 2 + (data[at + 2] << 8 | data[at + 3]);
    at += 2 + (data[at + 2] << 8 | data[at + 3]);
    std::vector<int> markers;
    for (; at + 1 < jpeg.size(); ++at) {
        if (data[at] == 0xFF && data[at + 1] != 0x00) markers.push_back(data[at + 1]);
        if (data[at] == 0xFF) ++at;
    }
    return markers;
}

std::vector<int> expectedMarkers(std::int64_t height) {
    std::vector<int> markers;
    const auto rows = (height + 15) / 16;
    for (std::int64_t row = 0; row + 1 < rows; ++row) markers.push_back(0xD0 + static_cast<int>(row % 8));
    markers.push_back(0xD9);
    return markers;
}

struct Size {
    std::int64_t width, height;
};

class SplicingJpegEncoderSizes : public ::testing::TestWithParam<Size> {};

// Each frame encodes only the changed rows of MCUs and keeps the others' bytes from the frame before, in one
// chain of frames; each must be the file a whole encode of the same picture gives, byte for byte.
TEST_P(SplicingJpegEncoderSizes, SplicedFramesAreTheFilesAWholeEncodeGives) {
    const auto [w, h] = GetParam();
    struct Case {
        const char* what;
        std::vector<ImageRect> rects;
    };
    const Case cases[] = {
        {"a glyph in the first row", {{5, 3, 7, 9}}},
        {"the bottom-right corner (a partial row and column)", {{w - 9, h - 5, 9, 5}}},
        {"a glyph across a row border", {{40, 12, 8, 9}}},
        {"two glyphs rows apart", {{3, 20, 5, 5}, {30, h - 20, 4, 8}}},
        {"the right-hand column", {{w - 1, 0, 1, h}}},
        {"the last pixel row", {{0, h - 1, w, 1}}},
        {"every row", {{0, 0, w, h}}},
        {"a caret that moved back", {{5, 3, 2, 9}, {12, 3, 2, 9}}},
        {"nothing", {}},
        {"the first pixel row", {{0, 0, w, 1}}},
    };
    // Bands encoded on a pool's threads must give the same bytes as one thread.
    BandPool pool(3);
    for (BandPool* threads : {static_cast<BandPool*>(nullptr), &pool}) {
        const char* how = threads ? "in bands on a pool" : "on one thread";
        Picture picture(w, h);
        SplicingJpegEncoder encoder(threads);
        std::uint64_t id = 1;
        const auto first = encoder.encode(picture.image({id, 0, ImageChanges::all()}), 0.62);
        ASSERT_TRUE(first) << how;
        EXPECT_EQ(*first, wholeEncode(picture, 0.62)) << how;
        EXPECT_EQ(markersAfterScan(*first), expectedMarkers(h)) << how;
        std::uint32_t seed = 2;
        for (const auto& c : cases) {
            for (const auto& r : c.rects) picture.paint(r, seed);
            ++seed;
            const auto spliced = encoder.encode(picture.image(follows(id + 1, id, c.rects)), 0.62);
            ++id;
            ASSERT_TRUE(spliced) << c.what << " " << how;
            const auto whole = wholeEncode(picture, 0.62);
            EXPECT_TRUE(*spliced == whole) << c.what << " " << how << ": " << spliced->size() << " bytes against "
                                           << whole.size();
            EXPECT_EQ(markersAfterScan(*spliced), expectedMarkers(h)) << c.what;
            const auto pixels = decode(*spliced, w, h);
            ASSERT_FALSE(pixels.empty()) << c.what;
            // Restart intervals change the coding, never the picture: it decodes as TurboJPEG's own encode does.
            EXPECT_TRUE(pixels == turboPixels(picture, 0.62)) << c.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SplicingJpegEncoderSizes,
                         ::testing::Values(Size{200, 90}, Size{256, 64}, Size{1280, 800}, Size{202, 34}, Size{64, 18}));

// The previous file's rows are kept only for the next image of the same size and quality; anything else is
// encoded whole, whatever the changes say.
TEST(SplicingJpegEncoder, KeepsRowsOnlyForTheImageThatFollowsAtTheSameSettings) {
    struct Case {
        const char* what;
        Size size;
        double quality;
        ImageHistory history;
    };
    const std::vector<ImageRect> small = {{4, 4, 3, 3}};
    const Case cases[] = {
        {"another quality", {200, 90}, 0.5, follows(2, 1, small)},
        {"another size", {208, 96}, 0.62, follows(2, 1, small)},
        {"an image that follows another one", {200, 90}, 0.62, follows(3, 2, small)},
        {"changes of everything", {200, 90}, 0.62, {2, 1, ImageChanges::all()}},
        {"an image without a number", {200, 90}, 0.62, follows(0, 1, small)},
        {"a number without a previous image", {200, 90}, 0.62, follows(2, 0, small)},
    };
    for (const auto& c : cases) {
        Picture before(200, 90);
        SplicingJpegEncoder encoder;
        ASSERT_TRUE(encoder.encode(before.image({1, 0, ImageChanges::all()}), 0.62)) << c.what;
        // Changed everywhere, reported in one corner only: a splice would keep stale rows.
        Picture after(c.size.width, c.size.height);
        after.paint({0, 0, c.size.width, c.size.height}, 9);
        const auto got = encoder.encode(after.image(c.history), c.quality);
        ASSERT_TRUE(got) << c.what;
        EXPECT_TRUE(*got == wholeEncode(after, c.quality)) << c.what;
    }
}

// Only the reported rows are encoded again: a change nobody reported stays as it was, which is where the
// time goes unspent. The same image asked for again is the same file.
TEST(SplicingJpegEncoder, EncodesOnlyTheReportedRows) {
    Picture picture(200, 90);
    SplicingJpegEncoder encoder;
    const auto first = encoder.encode(picture.image({1, 0, ImageChanges::all()}), 0.62);
    ASSERT_TRUE(first);
    picture.paint({10, 2, 5, 5}, 3);   // row 0, reported
    picture.paint({10, 50, 5, 5}, 3);  // row 3, not reported
    const auto spliced = encoder.encode(picture.image(follows(2, 1, {{10, 2, 5, 5}})), 0.62);
    ASSERT_TRUE(spliced);
    const auto was = decode(*first, 200, 90);
    const auto now = decode(*spliced, 200, 90);
    const auto whole = decode(wholeEncode(picture, 0.62), 200, 90);
    const auto pixel = [](const std::vector<std::uint8_t>& p, int x, int y) {
        return std::vector<std::uint8_t>(p.begin() + (y * 200 + x) * 4, p.begin() + (y * 200 + x) * 4 + 4);
    };
    EXPECT_EQ(pixel(now, 12, 52), pixel(was, 12, 52)) << "the unreported row is kept";
    EXPECT_NE(pixel(whole, 12, 52), pixel(was, 12, 52));
    EXPECT_EQ(pixel(now, 12, 4), pixel(whole, 12, 4)) << "the reported row is new";
    EXPECT_EQ(encoder.encode(picture.image(follows(2, 1, {{10, 2, 5, 5}})), 0.62), spliced);
}

TEST(SplicingJpegEncoder, RefusesImagesItCannotEncode) {
    std::vector<std::uint8_t> pixels(64 * 4, 0);
    SplicingJpegEncoder encoder;
    for (const auto& image : {CapturedImage{nullptr, 8, 8, 32}, CapturedImage{pixels.data(), 0, 8, 32},
                              CapturedImage{pixels.data(), 8, 8, 16}, CapturedImage{pixels.data(), 70000, 1, 280000}}) {
        EXPECT_FALSE(encoder.encode(image, 0.62)) << image.width << "x" << image.height << " stride " << image.stride;
    }
    EXPECT_TRUE(encoder.encode(CapturedImage{pixels.data(), 8, 8, 32}, 0.62));
}

}  // namespace
}  // namespace ondrava
