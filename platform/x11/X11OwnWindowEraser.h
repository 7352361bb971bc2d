// Replaces the agent's own windows in a grabbed image with what lies beneath them: the desktop's background
// and the other top-level windows, each within its shape and border, are composited again (Composite +
// Render) inside the covered rectangles only. Without Composite the covered rectangles are painted a flat
// grey. Capture queue only; redirects the root's children the first time it is needed and undoes that when
// destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/x11/X11CaptureConnection.h"
#include "platform/x11/X11CaptureGrabber.h"
#include "platform/x11/X11HeldAlpha.h"
#include "platform/x11/X11OwnWindows.h"
#include "platform/x11/X11RootBackground.h"

namespace ondrava {

class X11OwnWindowEraser {
public:
    X11OwnWindowEraser(X11CaptureConnection& connection, X11OwnWindows& ownWindows);
    ~X11OwnWindowEraser();
    X11OwnWindowEraser(const X11OwnWindowEraser&) = delete;
    X11OwnWindowEraser& operator=(const X11OwnWindowEraser&) = delete;

    // `rects` lie inside `area`, which the image (BGRX rows of `stride` bytes) shows.
    void erase(const std::vector<X11Rect>& rects, const X11Rect& area, std::uint8_t* pixels, std::int64_t stride);
    // For our windows covering all of `area` (the annotation overlay does): the whole image is composited
    // straight into the grabber, with no grab of the screen first. False when Composite cannot do it.
    bool rebuildWhole(const X11Rect& area, X11CaptureGrabber& into);
    // Under a compositing manager, whose shadows, fades and effects exist only on the screen: grabs the
    // screen into `into` and replaces our windows only where they are drawn (their alpha), within their
    // shapes, with what lies beneath, and so too what they drew during the last one to two seconds and all
    // of `lingering` (inside `area`), as the screen may lag behind them. False when Composite cannot do it
    // or the grab failed.
    bool eraseFromScreen(const std::vector<X11OwnWindowCover>& windows, const std::vector<X11Rect>& lingering,
                         const X11Rect& area, X11CaptureGrabber& into, TimePoint now);

private:
    bool rebuild(const std::vector<X11Rect>& rects, const X11Rect& area, std::uint8_t* pixels, std::int64_t stride);
    // Composites everything but our windows inside `box` (root coordinates) into a pixmap and hands it to read.
    bool composite(const X11Rect& box, const std::function<bool(unsigned long pixmap)>& read);
    // The screen inside `box` with our windows blended out of it, into a pixmap handed to read.
    bool compositeOverScreen(const std::vector<X11OwnWindowCover>& windows, const std::vector<X11Rect>& lingering,
                             const X11Rect& box, const X11Rect& area, TimePoint now,
                             const std::function<bool(unsigned long pixmap)>& read);
    void paintBackground(unsigned long target, const X11Rect& box);
    void paintWindows(unsigned long target, const X11Rect& box);
    // Limits drawing into `picture` to a window's bounding shape (rectangles relative to its inside corner,
    // which lies at (x, y) of the picture); false when the window is not shaped and nothing was limited.
    bool clipToShape(unsigned long picture, unsigned long window, std::int64_t x, std::int64_t y,
                     std::int64_t outerWidth, std::int64_t outerHeight, std::int64_t border);
    void redirect();

    X11CaptureConnection& connection_;
    X11OwnWindows& ownWindows_;
    bool redirected_ = false;
    std::unique_ptr<X11RootBackground> rootBackground_;  // made the first time no wallpaper is published
    std::unique_ptr<X11CaptureGrabber> readback_;  // shared memory for reading the rebuilt pixels back
    X11HeldAlpha held_{connection_};
};

}  // namespace ondrava
