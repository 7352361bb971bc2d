// The pointer as the captured image shows it: its position and shape from XFixes, drawn over the grabbed
// pixels. Capture queue only, over the capture connection.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/x11/X11CaptureConnection.h"
#include "platform/x11/X11OwnWindows.h"

namespace ondrava {

class X11CaptureCursor {
public:
    explicit X11CaptureCursor(X11CaptureConnection& connection) : connection_(connection) {}

    // Reads the pointer; true when it moved or changed shape in a way that shows in `area`.
    bool update(const X11Rect& area);
    // Where the pointer's image was at the last update (root coordinates).
    const X11Rect& bounds() const { return bounds_; }
    // Blends the pointer over an image of `area` (BGRX rows of `stride` bytes).
    void draw(const X11Rect& area, std::uint8_t* pixels, std::int64_t stride) const;

private:
    X11CaptureConnection& connection_;
    X11Rect bounds_;              // root coordinates of the pointer's image
    unsigned long serial_ = 0;
    std::vector<std::uint32_t> argb_;  // premultiplied
};

}  // namespace ondrava
