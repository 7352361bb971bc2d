// Change hints from XDamage: capture queue only, over the capture connection. The root window's damage
// tells what changed on screen; while our own windows cover part of the monitor, what changes beneath
// them never reaches the screen, so the other top-level windows are then watched one by one as well.
// Without XDamage every question is answered "everything changed".
#pragma once

#include <map>
#include <vector>

#include "platform/x11/X11CaptureConnection.h"
#include "platform/x11/X11OwnWindows.h"

union _XEvent;

namespace ondrava {

// What was drawn in an area: everything (no hints, or they were lost), or the listed rectangles (root
// coordinates, inside the area; none: nothing was drawn there).
struct X11Damaged {
    bool everything = false;
    std::vector<X11Rect> rects;
    bool any() const { return everything || !rects.empty(); }
};

class X11CaptureDamage {
public:
    X11CaptureDamage(X11CaptureConnection& connection, const X11OwnWindows& ownWindows);
    ~X11CaptureDamage();
    X11CaptureDamage(const X11CaptureDamage&) = delete;
    X11CaptureDamage& operator=(const X11CaptureDamage&) = delete;

    // Also watches every other top-level window, from now until destruction.
    void watchWindowsBeneath();
    // Call after the own-window tracker has seen the event.
    void handleEvent(const _XEvent& event);
    // What was drawn in `area` since the last call; resets the hints. Drawing on the screen that lies wholly
    // inside one of `own` (what our own windows cover) is theirs and left out; what changes beneath them is
    // still told, from the windows watched beneath.
    X11Damaged takeDamage(const X11Rect& area, const std::vector<X11Rect>& own = {});

private:
    void watch(unsigned long window);
    // Empties a damage object and adds its parts, moved by (dx, dy) and clipped to `area`; false when the
    // server did not answer.
    bool takeParts(unsigned long damage, std::int64_t dx, std::int64_t dy, const X11Rect& area,
                   std::vector<X11Rect>& into, const std::vector<X11Rect>& own = {});

    X11CaptureConnection& connection_;
    const X11OwnWindows& ownWindows_;
    unsigned long damage_ = 0;
    bool pending_ = true;
    bool watchingBeneath_ = false;
    std::map<unsigned long, unsigned long> windowDamage_;  // window -> its damage object
    // Damage objects of windows beneath that reported drawing, with the window's position on the root.
    std::map<unsigned long, std::pair<std::int64_t, std::int64_t>> drawnBeneath_;
    bool layoutBeneathChanged_ = false;
};

}  // namespace ondrava
