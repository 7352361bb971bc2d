// The pure pieces of the portal capture: pixel layouts into BGRX, streams into displays, our windows painted
// out, and where the restore token is kept.
#include <sys/stat.h>

#include <QTemporaryDir>

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <fstream>

#include <gtest/gtest.h>

#include "app/screen/DisplayOrder.h"
#include "platform/portal/OwnWindowFill.h"
#include "platform/portal/PipeWireDamage.h"
#include "platform/portal/PipeWirePixels.h"
#include "platform/portal/PortalDisplays.h"
#include "platform/portal/PortalRestoreToken.h"

namespace ondrava {
namespace {

// Each accepted layout is fed one known pixel and must come out in B, G, R order with the fourth
// byte carried through unchanged: the RGB layouts swap bytes 0 and 2, so {0x30, 0x20, 0x10, 0x80}
// becomes {0x10, 0x20, 0x30, 0x80}, and the 0x80 alpha is kept rather than overwritten.
TEST(PipeWirePixelsTest, EveryOfferedLayoutBecomesBgrxAndOthersAreRefused) {
    struct Case {
        std::uint32_t spa;
        std::array<std::uint8_t, 4> in;   // one pixel as the stream gives it
        std::array<std::uint8_t, 4> out;  // B, G, R, fourth byte
    };
    const Case cases[] = {
        {SPA_VIDEO_FORMAT_BGRx, {0x10, 0x20, 0x30, 0x00}, {0x10, 0x20, 0x30, 0x00}},
        {SPA_VIDEO_FORMAT_BGRA, {0x10, 0x20, 0x30, 0x80}, {0x10, 0x20, 0x30, 0x80}},
        {SPA_VIDEO_FORMAT_RGBx, {0x30, 0x20, 0x10, 0x00}, {0x10, 0x20, 0x30, 0x00}},
        {SPA_VIDEO_FORMAT_RGBA, {0x30, 0x20, 0x10, 0x80}, {0x10, 0x20, 0x30, 0x80}},
    };
    for (const auto& c : cases) {
        // The format number is attached to any failure inside this iteration, so a wrong byte is
        // tied to its layout.
        SCOPED_TRACE(c.spa);
        const auto format = pipeWirePixelFormat(c.spa);
        // Stops this case when an accepted layout is refused, since the format is dereferenced
        // right below.
        ASSERT_TRUE(format);
        // Two rows of two pixels, the source rows padded: only the pixels are read, only the pixels written.
        std::vector<std::uint8_t> source(2 * 12, 0xee);
        // The source stride is 12 bytes: two 4-byte pixels and then 4 bytes of 0xee padding, which
        // must never show up in the target.
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) std::copy(c.in.begin(), c.in.end(), source.begin() + y * 12 + x * 4);
        }
        // The target stride is 10 bytes: 8 bytes of pixels and then 2 padding bytes preset to
        // 0x55, which the conversion must leave alone.
        std::vector<std::uint8_t> target(2 * 10, 0x55);
        // The arguments used here are the format, the source and its stride of 12, a width and a
        // height of 2 pixels, then the target and its stride of 10.
        convertToBgrx(*format, source.data(), 12, 2, 2, target.data(), 10);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                // Pixel (x, y) starts at y * 10 + x * 4 in the target; for example, (1, 1) starts
                // at byte 14.
                EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), target.begin() + y * 10 + x * 4)) << x << "," << y;
            }
            // Bytes 8 and 9 of each target row lie past the two pixels and are still 0x55.
            EXPECT_EQ(target[y * 10 + 8], 0x55);
            EXPECT_EQ(target[y * 10 + 9], 0x55);
        }
    }
    // These three layouts must be refused. Each of them lays out its bytes differently from the
    // four accepted layouts above.
    for (const std::uint32_t other : {SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_xRGB}) {
        EXPECT_FALSE(pipeWirePixelFormat(other)) << other;
    }
}

// The result is a half-open span [first, last + 1) that runs from the first differing pixel to the
// last one. Matching pixels in between are included, so {70, 100, 130} gives {70, 131}. Identical
// rows give nullopt.
TEST(PipeWirePixelsTest, DifferingPixelsAreFoundFromBothEndsOfARow) {
    // Rows of 150 pixels (longer than a compared block, and not a multiple of one); the listed pixels differ.
    struct Case {
        std::vector<std::int64_t> changed;
        std::optional<PixelSpan> expected;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{0}, PixelSpan{0, 1}},
        {{149}, PixelSpan{149, 150}},
        {{0, 149}, PixelSpan{0, 150}},
        {{63, 64}, PixelSpan{63, 65}},
        {{70, 100, 130}, PixelSpan{70, 131}},
    };
    for (const auto& c : cases) {
        // Every byte is 0x11 in both rows until some bytes of b are changed.
        std::vector<std::uint8_t> a(150 * 4, 0x11), b = a;
        // One byte of a pixel is enough to make it differ.
        for (const auto x : c.changed) b[static_cast<std::size_t>(x * 4 + 2)] = 0x99;
        // The width is given in pixels (150), not in bytes.
        EXPECT_EQ(differingPixels(a.data(), b.data(), 150), c.expected) << ::testing::PrintToString(c.changed);
    }
}

// An empty vector means the damage is known to be nothing. nullopt means the damage is unknown.
// Regions are clipped to the 100x50 picture.
TEST(PipeWireDamageTest, RegionsAreClippedToThePictureAndDoubtfulListsMeanLookEverywhere) {
    // A 100x50 picture; room for `room` regions in the metadata, the listed ones filled in, the rest empty.
    const std::int32_t huge = std::numeric_limits<std::int32_t>::max();
    // A width of the largest uint32, placed at -huge, reaches past the right edge: that region
    // clips to the whole picture, {0, 0, 100, 50}, while the one at (huge, huge) lies outside and
    // is dropped.
    const std::uint32_t wide = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        const char* label;
        std::vector<spa_region> regions;
        // This is how many region slots the metadata's declared size holds; it can be smaller than
        // the vector behind it.
        std::size_t room;
        std::optional<std::vector<ImageRect>> expected;
    };
    const Case cases[] = {
        {"one region", {{{10, 5}, {20, 4}}}, 4, std::vector<ImageRect>{{10, 5, 20, 4}}},
        {"an empty first region: nothing changed", {}, 4, std::vector<ImageRect>{}},
        {"the list ends at the first empty region",
         {{{0, 0}, {1, 1}}, {{5, 5}, {0, 9}}, {{7, 7}, {2, 2}}}, 4, std::vector<ImageRect>{{0, 0, 1, 1}}},
        {"reaching past every edge", {{{-10, -10}, {30, 20}}, {{90, 40}, {50, 50}}}, 4,
         std::vector<ImageRect>{{0, 0, 20, 10}, {90, 40, 10, 10}}},
        {"wholly outside is dropped", {{{100, 0}, {5, 5}}, {{-20, 0}, {20, 5}}, {{0, 60}, {1, 1}}}, 4,
         std::vector<ImageRect>{}},
        {"sizes at their limits do not wrap", {{{huge, huge}, {wide, wide}}, {{-huge, -huge}, {wide, wide}}}, 4,
         std::vector<ImageRect>{{0, 0, 100, 50}}},
        {"every slot filled: more may have been lost", {{{0, 0}, {1, 1}}, {{2, 2}, {1, 1}}}, 2, std::nullopt},
        {"no room at all", {}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The vector is at least `room` slots long, so the declared size never points past it.
        // Unfilled slots are zero-initialised and so read as empty regions, which end the list.
        std::vector<spa_meta_region> regions(std::max(c.room, c.regions.size()));
        for (std::size_t i = 0; i < c.regions.size(); ++i) regions[i].region = c.regions[i];
        // The damage meta comes second, after a header meta, so it has to be found by its type and
        // not by its position.
        spa_meta metas[2] = {{SPA_META_Header, 0, nullptr},
                             {SPA_META_VideoDamage, static_cast<std::uint32_t>(c.room * sizeof(spa_meta_region)),
                              regions.data()}};
        // Zero-initialised; only the meta count and the meta pointer are set below.
        spa_buffer buffer{};
        buffer.n_metas = 2;
        buffer.metas = metas;
        // In "reaching past every edge", {-10, -10, 30, 20} clips to {0, 0, 20, 10} and {90, 40,
        // 50, 50} clips to {90, 40, 10, 10}.
        EXPECT_EQ(pipeWireDamage(&buffer, 100, 50), c.expected);
    }

    // Without the metadata, or with a torn one, nothing is known.
    spa_meta header{SPA_META_Header, 0, nullptr};
    spa_buffer bare{};
    bare.n_metas = 1;
    bare.metas = &header;
    // With no VideoDamage meta at all, the answer is nullopt.
    EXPECT_EQ(pipeWireDamage(&bare, 100, 50), std::nullopt);
    // The size declares four slots, but the data pointer is null.
    spa_meta torn{SPA_META_VideoDamage, sizeof(spa_meta_region) * 4, nullptr};
    bare.metas = &torn;
    EXPECT_EQ(pipeWireDamage(&bare, 100, 50), std::nullopt);
    std::vector<spa_meta_region> partial(2);
    partial[0].region = {{1, 1}, {2, 2}};
    // One and a half slots are declared. Slot 0 holds {1, 1, 2, 2}, and slot 1 is cut short, so it
    // cannot serve as the empty end. The whole answer is then nullopt rather than just that one
    // region.
    spa_meta halfSlot{SPA_META_VideoDamage, sizeof(spa_meta_region) + sizeof(spa_meta_region) / 2, partial.data()};
    bare.metas = &halfSlot;
    EXPECT_EQ(pipeWireDamage(&bare, 100, 50), std::nullopt) << "a slot cut short is no end marker";
}

TEST(PortalDisplaysTest, StreamsBecomeDisplaysNamedWhereXwaylandAgrees) {
    // X11Monitor fields as used here: id, x, y, width, height, primary. Only the right-hand
    // monitor is primary.
    const X11Monitor left{501, 0, 0, 1280, 800, false};
    const X11Monitor right{502, 1280, 0, 1024, 768, true};
    struct Case {
        const char* what;
        std::vector<PortalStreamInfo> streams;
        std::optional<std::vector<X11Monitor>> monitors;
        // A stream that matches no monitor gets unnamedPortalDisplayId plus its index in the
        // stream list. In the no-Xwayland case, the origin stream is at index 1 and so gets
        // unnamed + 1.
        std::vector<std::uint32_t> ids;         // in the capturer's order
        std::vector<std::uint32_t> nodes;       // same order
        std::vector<GlobalRect> bounds;         // same order
    };
    // The fourth case yields unnamed + 2 for stream 42 at index 2, because stream 41 has no size
    // and is left out.
    const std::uint32_t unnamed = unnamedPortalDisplayId;
    const Case cases[] = {
        {"both named, Xwayland's primary first",
         {{40, 0, 0, 1280, 800}, {41, 1280, 0, 1024, 768}},
         std::vector<X11Monitor>{left, right},
         {502, 501},
         {41, 40},
         {{1280, 0, 1024, 768}, {0, 0, 1280, 800}}},
        {"no Xwayland: the stream at the origin is the main one",
         {{41, 1280, 0, 1024, 768}, {40, 0, 0, 1280, 800}},
         std::nullopt,
         {unnamed + 1, unnamed},
         {40, 41},
         {{0, 0, 1280, 800}, {1280, 0, 1024, 768}}},
        {"a stream Xwayland places elsewhere keeps no name",
         {{40, 0, 0, 1280, 800}, {41, 1280, 0, 1920, 1080}},
         std::vector<X11Monitor>{left, right},
         {501, unnamed + 1},
         {40, 41},
         {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}}},
        {"no positions: side by side; no size: left out",
         {{40, std::nullopt, std::nullopt, 800, 600}, {41, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
          {42, std::nullopt, std::nullopt, 640, 480}},
         std::nullopt,
         {unnamed, unnamed + 2},
         {40, 42},
         {{0, 0, 800, 600}, {800, 0, 640, 480}}},
        {"two streams of one place: one name",
         {{40, 0, 0, 1280, 800}, {41, 0, 0, 1280, 800}},
         std::vector<X11Monitor>{left},
         {501, unnamed + 1},
         {40, 41},
         {{0, 0, 1280, 800}, {0, 0, 1280, 800}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The 77 passed here is the only process id expected in applicationProcessIds.
        const auto listed = portalDisplays(c.streams, c.monitors, 77);
        EXPECT_EQ(listed.content.applicationProcessIds, std::vector<std::int64_t>{77});
        // orderedDisplays sets the order that ids, nodes and bounds are checked in.
        const auto ordered = orderedDisplays(listed.content);
        ASSERT_EQ(ordered.size(), c.ids.size());
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            EXPECT_EQ(ordered[i].id, c.ids[i]) << i;
            EXPECT_EQ(ordered[i].cgBounds, c.bounds[i]) << i;
            // Exactly the first display in this order is primary.
            EXPECT_EQ(ordered[i].primary, i == 0);
            // The pixel width equals the width of the bounds in every case.
            EXPECT_EQ(ordered[i].pixelWidth, static_cast<std::int64_t>(c.bounds[i].width));
            // The node is found by id in the unordered list of displays, since that list need not
            // follow the ordered one.
            const auto display = std::find_if(listed.displays.begin(), listed.displays.end(),
                                              [&](const PortalDisplay& d) { return d.id == ordered[i].id; });
            ASSERT_NE(display, listed.displays.end());
            EXPECT_EQ(display->node, c.nodes[i]) << i;
        }
    }
}

// Windows are moved into the picture by subtracting the area's origin and scaling by picture size
// over area size. With an area of 4x2 and a picture of 8x4, the window {1, 0, 1, 1} becomes {2, 0,
// 2, 2}. At half scale, {1, 1, 2, 1} spans x 0.5–1.5 and y 0.5–1, so pixels 0–1 of row 0 turn
// grey.
TEST(OwnWindowFillTest, OurWindowsArePaintedGreyAtThePicturesScale) {
    struct Case {
        const char* what;
        X11Rect area;
        std::int64_t width, height;  // the picture's size
        std::vector<X11Rect> windows;
        std::vector<X11Rect> grey;   // picture pixels expected grey; all others untouched
    };
    const Case cases[] = {
        {"same scale, on a monitor right of the origin", {100, 0, 8, 4}, 8, 4, {{102, 1, 3, 2}}, {{2, 1, 3, 2}}},
        {"clipped to the monitor", {0, 0, 8, 4}, 8, 4, {{-2, -2, 4, 4}, {6, 3, 10, 10}}, {{0, 0, 2, 2}, {6, 3, 2, 1}}},
        {"elsewhere entirely", {0, 0, 8, 4}, 8, 4, {{8, 0, 5, 5}}, {}},
        {"a picture of twice the pixels", {0, 0, 4, 2}, 8, 4, {{1, 0, 1, 1}}, {{2, 0, 2, 2}}},
        {"a picture of half the pixels: partly covered pixels go grey", {0, 0, 8, 4}, 4, 2, {{1, 1, 2, 1}}, {{0, 0, 2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row has 4 extra bytes of padding, so a write past the row's last pixel is caught.
        const std::int64_t stride = c.width * 4 + 4;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride * c.height), 0xaa);
        fillOwnWindows(c.windows, c.area, pixels.data(), c.width, c.height, stride);
        for (std::int64_t y = 0; y < c.height; ++y) {
            for (std::int64_t x = 0; x < c.width; ++x) {
                bool grey = false;
                for (const auto& r : c.grey) grey = grey || (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
                // Only the first byte of each pixel is compared against ownWindowGrey.
                EXPECT_EQ(pixels[y * stride + x * 4], grey ? ownWindowGrey : 0xaa) << x << "," << y;
            }
            // The padding starts at byte width * 4 of each row and must still be 0xaa.
            EXPECT_EQ(pixels[y * stride + c.width * 4], 0xaa) << "padding of row " << y;
        }
    }
}

TEST(PortalRestoreTokenTest, KeptForTheUserOnlyReplacedAndForgotten) {
    QTemporaryDir dir;
    // The "deep" folder does not exist yet, so the first load finds nothing and save has to create
    // the folders.
    const std::string file = (std::filesystem::path(dir.path().toStdString()) / "deep" / "settings.ini").string();
    PortalRestoreToken tokens(file);
    EXPECT_FALSE(tokens.load());
    // Another setting already there, readable by everyone: the token's arrival makes the file private.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << "[General]\nother=1\n";
    ::chmod(file.c_str(), 0644);
    // Saving twice shows that the second token replaces the first and that the mode stays 0600
    // after each save.
    for (const std::string token : {"first-token", "second-token"}) {
        tokens.save(token);
        EXPECT_EQ(tokens.load(), token);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The other setting survives both saves, and the first token is gone from the file.
    EXPECT_NE(text.find("other=1"), std::string::npos);
    EXPECT_EQ(text.find("first-token"), std::string::npos);
    // After an empty token is saved, load reports no token again.
    tokens.save("");
    EXPECT_FALSE(tokens.load());
}

}  // namespace
}  // namespace ondrava
