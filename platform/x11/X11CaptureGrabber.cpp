/*
 * Copies screen pixels into a fixed-size BGRX buffer. It uses a MIT-SHM segment when the server
 * supports one and attaches it, and otherwise a plain vector filled by XGetImage. Whole-image and
 * partial grabs share the buffer. grabFrom packs a smaller region at its own width. grabRows
 * writes full-width rows in place, at their offset in the buffer. rowBands decides whether a set
 * of changed rectangles is worth grabbing as row bands instead of as the whole area.
 */
#include "platform/x11/X11CaptureGrabber.h"

#include <algorithm>
#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace ondrava {

// attached is set only after the server has accepted the segment. The destructor uses it to decide
// whether to detach.
struct X11CaptureGrabber::Segment {
    XShmSegmentInfo info{};
    bool attached = false;
};

// Checks that the depth is 24 or 32 and the byte order is LSB first, with red, green and blue
// masks in the BGRX positions. The pixmap format for that depth must also use 32 bits per pixel.
// If several formats list that depth, the last one decides.
bool x11VisualIsBgrx(X11CaptureConnection& connection) {
    auto* display = connection.display();
    const int screen = DefaultScreen(display);
    const Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    if ((depth != 24 && depth != 32) || ImageByteOrder(display) != LSBFirst) return false;
    if (visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    bool ok = false;
    for (int i = 0; formats && i < count; ++i) {
        if (formats[i].depth == depth) ok = formats[i].bits_per_pixel == 32;
    }
    if (formats) XFree(formats);
    return ok;
}

X11CaptureGrabber::X11CaptureGrabber(X11CaptureConnection& connection, std::int64_t width, std::int64_t height)
    : connection_(connection), width_(width), height_(height) {
    // Out-of-range sizes leave pixels_ null, so every grab then returns false.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return;
    if (connection_.hasShm() && makeShared()) return;
    // For example, a width of 1920 gives 7680 bytes per row.
    stride_ = width_ * 4;
    plain_.assign(static_cast<std::size_t>(stride_ * height_), 0);
    pixels_ = plain_.data();
}

// If this fails partway, segment_ stays allocated but not attached. The constructor then falls
// back to the plain buffer, grabs go through the non-SHM paths, and the destructor frees what was
// made.
bool X11CaptureGrabber::makeShared() {
    auto* display = connection_.display();
    const int screen = DefaultScreen(display);
    segment_ = new Segment();
    shmImage_ = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                ZPixmap, nullptr, &segment_->info, static_cast<unsigned>(width_),
                                static_cast<unsigned>(height_));
    if (!shmImage_ || shmImage_->bits_per_pixel != 32) return false;
    const auto bytes = static_cast<std::size_t>(shmImage_->bytes_per_line) * static_cast<std::size_t>(height_);
    // The segment is sized from the server's row length, which may exceed width×4.
    segment_->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment_->info.shmid < 0) return false;
    void* address = shmat(segment_->info.shmid, nullptr, 0);
    // Marked for removal at once: the segment goes away with the last detach, even if the process dies.
    shmctl(segment_->info.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return false;
    segment_->info.shmaddr = static_cast<char*>(address);
    shmImage_->data = segment_->info.shmaddr;
    segment_->info.readOnly = False;
    if (!XShmAttach(display, &segment_->info)) return false;
    // XShmAttach has no reply, so the sync makes any attach error visible to takeError.
    XSync(display, False);
    if (connection_.takeError() != 0) return false;
    segment_->attached = true;
    stride_ = shmImage_->bytes_per_line;
    pixels_ = reinterpret_cast<std::uint8_t*>(shmImage_->data);
    return true;
}

X11CaptureGrabber::~X11CaptureGrabber() {
    if (!segment_) return;
    // Detaching on a lost connection would issue requests over a dead display.
    if (segment_->attached && !connection_.lost()) {
        XShmDetach(connection_.display(), &segment_->info);
        XSync(connection_.display(), False);
        connection_.takeError();
    }
    if (shmImage_) {
        // Xlib's XDestroyImage frees the data pointer. That memory is the shared segment, so the
        // pointer is cleared and the segment is detached with shmdt instead.
        shmImage_->data = nullptr;
        XDestroyImage(shmImage_);
    }
    if (segment_->info.shmaddr) shmdt(segment_->info.shmaddr);
    delete segment_;
}

bool X11CaptureGrabber::grabFrom(unsigned long drawable, std::int64_t x, std::int64_t y, std::int64_t width,
                                 std::int64_t height) {
    if (!pixels_ || connection_.lost() || width <= 0 || height <= 0 || width > width_ || height > height_) return false;
    // A drawable of 0 means the root window.
    const Drawable source = drawable ? drawable : connection_.root();
    if (!segment_ || !segment_->attached) return grabWithoutShm(source, x, y, width, height);
    bool ok = false;
    if (width == width_ && height == height_) {
        ok = XShmGetImage(connection_.display(), source, shmImage_, static_cast<int>(x), static_cast<int>(y), AllPlanes) != 0;
    } else {
        // A smaller image over the same segment; the server packs its rows at the smaller width.
        XImage part = *shmImage_;
        part.width = static_cast<int>(width);
        part.height = static_cast<int>(height);
        // The part is packed at width×4 bytes per row from the start of the segment. An
        // 800-pixel-wide part therefore reads as 3200-byte rows, not at stride_.
        part.bytes_per_line = static_cast<int>(width * 4);
        ok = XShmGetImage(connection_.display(), source, &part, static_cast<int>(x), static_cast<int>(y), AllPlanes) != 0;
    }
    // XShmGetImage waits for a reply, so any error from it is already recorded.
    return connection_.takeError() == 0 && ok;
}

std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> X11CaptureGrabber::rowBands(
    const std::vector<X11Rect>& rects, const X11Rect& area) {
    // Each rectangle is clipped to the area and turned into a span of rows relative to the area's
    // top.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const auto& r : rects) {
        const auto inside = r.intersected(area);
        if (!inside.empty()) spans.emplace_back(inside.y - area.y, inside.y - area.y + inside.height);
    }
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> bands;
    std::int64_t rows = 0;
    constexpr std::int64_t nearby = 16;
    for (const auto& span : spans) {
        // Spans starting within 16 rows of the last band merge into it. For example, [0,10) and
        // [20,30) become [0,30), since 20 ≤ 10+16.
        if (!bands.empty() && span.first <= bands.back().second + nearby) {
            bands.back().second = std::max(bands.back().second, span.second);
        } else {
            bands.push_back(span);
        }
    }
    for (const auto& [top, bottom] : bands) rows += bottom - top;
    // If the bands cover more than half the area, null is returned. With the merged [0,30) in a
    // 50-row area, 60 > 50, so the whole area is grabbed instead.
    if (rows * 2 > area.height) return std::nullopt;
    return bands;
}

bool X11CaptureGrabber::grabRows(std::int64_t x, std::int64_t y, std::int64_t top, std::int64_t bottom) {
    // Rows are clamped to the buffer. An empty range succeeds with nothing to do.
    top = std::max<std::int64_t>(top, 0);
    bottom = std::min(bottom, height_);
    if (!pixels_ || connection_.lost()) return false;
    if (top >= bottom) return true;
    const auto rows = bottom - top;
    if (!segment_ || !segment_->attached) {
        // Always the root at full buffer width: each row is copied in at its own offset in the
        // plain buffer.
        XImage* image = XGetImage(connection_.display(), connection_.root(), static_cast<int>(x), static_cast<int>(y + top),
                                  static_cast<unsigned>(width_), static_cast<unsigned>(rows), AllPlanes, ZPixmap);
        connection_.takeError();
        if (!image) return false;
        const bool ok = image->bits_per_pixel == 32;
        for (std::int64_t row = 0; ok && row < rows; ++row) {
            std::memcpy(pixels_ + (top + row) * stride_, image->data + row * image->bytes_per_line,
                        static_cast<std::size_t>(width_ * 4));
        }
        XDestroyImage(image);
        return ok;
    }
    // Whole rows of the same width land where they belong: the server writes them from the image's place
    // in the segment, one row after another.
    XImage part = *shmImage_;
    part.height = static_cast<int>(rows);
    // The part's data starts at row top in the segment and keeps the full stride.
    part.data = shmImage_->data + top * stride_;
    const bool ok = XShmGetImage(connection_.display(), connection_.root(), &part, static_cast<int>(x),
                                 static_cast<int>(y + top), AllPlanes) != 0;
    return connection_.takeError() == 0 && ok;
}

bool X11CaptureGrabber::grabWithoutShm(unsigned long drawable, std::int64_t x, std::int64_t y, std::int64_t width,
                                       std::int64_t height) {
    // Rows are packed at width×4 bytes, the same layout as the SHM partial grab, so callers read
    // either path alike.
    XImage* image = XGetImage(connection_.display(), drawable, static_cast<int>(x), static_cast<int>(y),
                              static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    connection_.takeError();
    if (!image) return false;
    const bool ok = image->bits_per_pixel == 32;
    for (std::int64_t row = 0; ok && row < height; ++row) {
        std::memcpy(pixels_ + row * width * 4, image->data + row * image->bytes_per_line,
                    static_cast<std::size_t>(width * 4));
    }
    XDestroyImage(image);
    return ok;
}

}  // namespace ondrava
