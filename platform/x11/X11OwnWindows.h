// Keeps track of the top-level windows that belong to the agent (by _NET_WM_PID, by registered id, or as
// the window manager's frame around one of those) from the root window's structure events. Used only on
// the capture queue, over the capture connection.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "platform/x11/X11CaptureConnection.h"

union _XEvent;

namespace ondrava {

struct X11Rect {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    X11Rect intersected(const X11Rect& other) const;
    friend bool operator==(const X11Rect&, const X11Rect&) = default;
};

// One viewable window of the agent over an area: its inside corner (where its pictures start, past its
// border) and the parts of the area its shape covers, in root coordinates.
struct X11OwnWindowCover {
    unsigned long window = 0;
    std::int64_t insideX = 0, insideY = 0;
    std::vector<X11Rect> rects;
};

class X11OwnWindows {
public:
    X11OwnWindows(X11CaptureConnection& connection, std::vector<std::int64_t> processIds);

    // Starts listening to the root window's structure and looks at the windows already there.
    void start();
    void handleEvent(const _XEvent& event);
    bool isOwn(unsigned long window) const { return own_.count(window) != 0 || leftOut_.count(window) != 0; }
    // A window the capture makes for itself: never captured nor watched, and never taken to cover anything.
    void leaveOut(unsigned long window) { leftOut_.insert(window); }
    bool isLeftOut(unsigned long window) const { return leftOut_.count(window) != 0; }
    // The viewable windows of the agent over `area`, bottom to top, each with the parts of the area its shape
    // covers (possibly many rectangles); no request is made when the agent has no top-level window.
    std::vector<X11OwnWindowCover> coveringWindows(const X11Rect& area);

private:
    // `whole`: the window's outer rectangle, border included.
    std::vector<X11Rect> shapeOf(unsigned long window, const X11Rect& whole, std::int64_t border);
    void rescan();
    void classify(unsigned long window);
    bool belongs(unsigned long window, int depth);

    X11CaptureConnection& connection_;
    std::vector<std::int64_t> processIds_;
    std::set<unsigned long> own_;
    std::set<unsigned long> leftOut_;
    std::uint64_t registryGeneration_ = 0;
    unsigned long pidAtom_ = 0;
};

}  // namespace ondrava
