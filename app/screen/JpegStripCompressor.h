// Encodes horizontal strips of a YCbCr 4:2:0 picture as baseline JPEG files through libjpeg, with one
// restart interval per row of MCUs (16 pixel rows): each row's entropy-coded data then depends on that row's
// pixels alone, and strips of the same picture can be cut into rows and put together again. Owned and used
// by one thread at a time; the compressor's buffers are reused for every strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ondrava {

// The planes of a width x height picture, each padded by repeating its last column and row up to whole
// MCUs: the luma plane to multiples of 16 in both directions, the chroma planes to half of that.
struct JpegPlanes {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    std::size_t yStride = 0;
    std::size_t chromaStride = 0;
    int width = 0;
    int height = 0;
};

// Where the parts of one JPEG file lie: the header runs from the start to `header` (the end of the scan's
// header), then each row's coded bytes; every row but the last is followed by its restart marker.
struct JpegLayout {
    struct Span {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    std::size_t header = 0;
    std::vector<Span> rows;
};

class JpegStripCompressor {
public:
    static constexpr int rowPixels = 16;
    // The largest side a baseline JPEG file can state.
    static constexpr int maxSide = 65500;

    JpegStripCompressor();
    ~JpegStripCompressor();
    JpegStripCompressor(const JpegStripCompressor&) = delete;
    JpegStripCompressor& operator=(const JpegStripCompressor&) = delete;

    // Replaces `out` with a complete JPEG file of the MCU rows [firstRow, firstRow + rowCount) of `planes`,
    // as tall as those rows are in the picture, at `quality` (1..100). False when libjpeg fails.
    bool encode(const JpegPlanes& planes, int firstRow, int rowCount, int quality, std::string& out);

    static int rowsOf(int height) { return (height + rowPixels - 1) / rowPixels; }
    // The header and the rows' coded bytes of a JPEG file this compressor wrote; absent parts give an empty
    // list of rows.
    static JpegLayout layout(const std::string& jpeg);
    // Writes `height` into the frame header of a JPEG file's header; false when it has none.
    static bool restateHeight(std::string& header, int height);

    // libjpeg's objects and the callbacks' context, out of sight of the header.
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace ondrava
