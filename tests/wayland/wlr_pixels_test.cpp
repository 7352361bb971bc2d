// Screen copies brought into the pipeline's layout, and outputs listed as displays: pure functions, no
// compositor needed.
#include <gtest/gtest.h>

#include <wayland-client-protocol.h>

#include "app/screen/DisplayOrder.h"
#include "platform/wlroots/WlrOutputs.h"
#include "platform/wlroots/WlrPixels.h"

namespace ondrava {
namespace {

// copyToBgrx turns a padded two-by-two copy into a packed destination. It swaps channels where the
// format needs it, flips rows for an upside-down copy, and writes only the rows that the changes
// touch.
TEST(WlrPixelsTest, CopiesTheChangedRowsInThePipelinesLayout) {
    // Two rows of two pixels, padded to a stride of 12 bytes; each pixel's bytes as they lie in memory.
    const std::vector<std::uint8_t> copy = {1, 2, 3, 4, 5, 6, 7, 8, 0xee, 0xee, 0xee, 0xee,
                                            9, 10, 11, 12, 13, 14, 15, 16, 0xee, 0xee, 0xee, 0xee};
    // The expected rows keep the pixel bytes and drop the four 0xee padding bytes of each source
    // row.
    const std::vector<std::uint8_t> row0 = {1, 2, 3, 4, 5, 6, 7, 8}, row1 = {9, 10, 11, 12, 13, 14, 15, 16};
    // For the BGR formats, bytes 0 and 2 of each pixel trade places: 1,2,3,4 becomes 3,2,1,4.
    const std::vector<std::uint8_t> row0swapped = {3, 2, 1, 4, 7, 6, 5, 8}, row1swapped = {11, 10, 9, 12, 15, 14, 13, 16};
    // A destination row that no change covers keeps its zeros.
    const std::vector<std::uint8_t> untouched(8, 0);
    const struct {
        const char* name;
        std::uint32_t format;
        bool upsideDown;
        ImageChanges changes;
        std::vector<std::uint8_t> top, bottom;
    } cases[] = {
        {"xrgb as is", WL_SHM_FORMAT_XRGB8888, false, ImageChanges::all(), row0, row1},
        {"argb as is", WL_SHM_FORMAT_ARGB8888, false, ImageChanges::all(), row0, row1},
        {"xbgr swapped", WL_SHM_FORMAT_XBGR8888, false, ImageChanges::all(), row0swapped, row1swapped},
        {"abgr swapped", WL_SHM_FORMAT_ABGR8888, false, ImageChanges::all(), row0swapped, row1swapped},
        {"upside down", WL_SHM_FORMAT_XRGB8888, true, ImageChanges::all(), row1, row0},
        {"only the changed row", WL_SHM_FORMAT_XRGB8888, false, ImageChanges::only({{1, 1, 1, 1}}), untouched, row1},
        {"changed row upside down", WL_SHM_FORMAT_XRGB8888, true, ImageChanges::only({{0, 0, 1, 1}}), row1, untouched},
        {"changes past the image", WL_SHM_FORMAT_XRGB8888, false, ImageChanges::only({{0, -5, 2, 6}}), row0, untouched},
        {"nothing changed", WL_SHM_FORMAT_XRGB8888, false, ImageChanges::only({}), untouched, untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The destination holds two rows of 8 bytes with no padding, zeroed so that rows left
        // unwritten stay visible.
        std::vector<std::uint8_t> into(16, 0);
        // In "changes past the image", the change spans y from -5 to 0 and is clipped to row 0
        // alone. In "changed row upside down", destination row 0 is written from source row 1.
        copyToBgrx(copy.data(), 12, 2, 2, wlrPixelLayout(c.format), c.upsideDown, c.changes, into.data());
        EXPECT_EQ(std::vector<std::uint8_t>(into.begin(), into.begin() + 8), c.top);
        EXPECT_EQ(std::vector<std::uint8_t>(into.begin() + 8, into.end()), c.bottom);
    }
    // 16-bit formats have no layout, so callers can tell the copy is unsupported.
    EXPECT_EQ(wlrPixelLayout(WL_SHM_FORMAT_RGB565), WlrPixelLayout::unsupported);
}

TEST(WlrPixelsTest, DamageOfAnUpsideDownCopyIsTurnedOverToo) {
    // An upside-down copy turns the damage over within height 100: y becomes 100 - 0 - 20 = 80,
    // while x and the size stay the same.
    EXPECT_EQ(wlrDamageInImage({10, 0, 5, 20}, 100, true), (ImageRect{10, 80, 5, 20}));
    EXPECT_EQ(wlrDamageInImage({10, 0, 5, 20}, 100, false), (ImageRect{10, 0, 5, 20}));
}

TEST(WlrOutputsTest, OutputsBecomeDisplaysWithTheMainOneAtTheLayoutsOrigin) {
    // The one at the origin is announced last and lies in the middle; one is scaled twice, one turned.
    const std::vector<WaylandOutput> outputs = {
        {7, "DP-2", "", 2560, 0, 1280, 720, 2560, 1440, 2, 0},
        {5, "DP-1", "", -1080, 0, 1080, 1920, 1920, 1080, 1, 1},
        {9, "eDP-1", "", 0, 0, 2560, 1600, 2560, 1600, 1, 0},
    };
    // The process id passed in is carried through as the application's own.
    const auto content = wlrShareableContent(outputs, 4242);
    // The main display is the output at the layout's origin, id 9, even though it is announced
    // last.
    EXPECT_EQ(content.mainDisplayId, 9u);
    EXPECT_EQ(content.applicationProcessIds, std::vector<std::int64_t>{4242});
    // The main display comes first, then the rest by left edge: -1080 before 2560.
    const auto displays = orderedDisplays(content);
    ASSERT_EQ(displays.size(), 3u);
    const struct {
        std::uint32_t id;
        std::int64_t pixelWidth, pixelHeight;
        GlobalRect bounds;
        bool primary;
    } expected[] = {
        {9, 2560, 1600, {0, 0, 2560, 1600}, true},
        {5, 1080, 1920, {-1080, 0, 1080, 1920}, false},
        {7, 2560, 1440, {2560, 0, 1280, 720}, false},
    };
    for (std::size_t i = 0; i < displays.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(displays[i].id, expected[i].id);
        // The pixel size comes from the mode. DP-2's 1280x720 logical area at scale 2 is its
        // 2560x1440 mode. DP-1's 1920x1080 mode with transform 1 lists as 1080x1920. The bounds
        // stay the logical rect.
        EXPECT_EQ(displays[i].pixelWidth, expected[i].pixelWidth);
        EXPECT_EQ(displays[i].pixelHeight, expected[i].pixelHeight);
        EXPECT_EQ(displays[i].cgBounds, expected[i].bounds);
        EXPECT_EQ(displays[i].primary, expected[i].primary);
    }
    // No output at the origin: none is main, and the left edges decide.
    EXPECT_EQ(wlrShareableContent({outputs[0], outputs[1]}, 1).mainDisplayId, 0u);
}

}  // namespace
}  // namespace ondrava
