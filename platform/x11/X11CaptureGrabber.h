// Copies a rectangle of the root window into a 32-bit BGRX buffer, through MIT-SHM when the server has it.
// Capture queue only; owns its shared memory segment.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/x11/X11CaptureConnection.h"
#include "platform/x11/X11OwnWindows.h"

struct _XImage;

namespace ondrava {

class X11CaptureGrabber {
public:
    // A grabber for areas of width x height; valid() tells whether the buffer could be made.
    X11CaptureGrabber(X11CaptureConnection& connection, std::int64_t width, std::int64_t height);
    ~X11CaptureGrabber();
    X11CaptureGrabber(const X11CaptureGrabber&) = delete;
    X11CaptureGrabber& operator=(const X11CaptureGrabber&) = delete;

    bool valid() const { return pixels_ != nullptr; }
    // Reads the area whose top-left corner is (x, y) on the root window; false when the server refused.
    bool grab(std::int64_t x, std::int64_t y) { return grabFrom(0, x, y, width_, height_); }
    // Reads again only the rows [top, bottom) of that area, into their place; the other rows stay as they were.
    bool grabRows(std::int64_t x, std::int64_t y, std::int64_t top, std::int64_t bottom);
    // The bands of rows of `area` (relative to its top, merged where they touch or nearly do) that `rects`
    // (root coordinates) span; absent when they span so much of it that reading all of it costs no more.
    static std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> rowBands(const std::vector<X11Rect>& rects,
                                                                                    const X11Rect& area);
    // Reads width x height pixels (at most the grabber's size) at (x, y) of a drawable (0: the root window)
    // into the buffer, rows width * 4 bytes apart (the layout the server writes into shared memory).
    bool grabFrom(unsigned long drawable, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);

    std::uint8_t* pixels() const { return pixels_; }
    std::int64_t stride() const { return stride_; }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

private:
    bool makeShared();
    bool grabWithoutShm(unsigned long drawable, std::int64_t x, std::int64_t y, std::int64_t width,
                        std::int64_t height);

    X11CaptureConnection& connection_;
    std::int64_t width_;
    std::int64_t height_;
    std::int64_t stride_ = 0;
    std::uint8_t* pixels_ = nullptr;
    _XImage* shmImage_ = nullptr;
    struct Segment;
    Segment* segment_ = nullptr;
    std::vector<std::uint8_t> plain_;
};

// True when the server's default visual is 32-bit little-endian BGRX, the only layout the capture reads.
bool x11VisualIsBgrx(X11CaptureConnection& connection);

}  // namespace ondrava
