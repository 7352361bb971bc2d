// The desktop as Xwayland shows it to X clients: its RandR monitors (names, primary) and the rectangles of
// the agent's own windows, whose Xwayland root coordinates are the desktop's logical ones. Over a
// connection of its own, opened on first use and again after Xwayland was lost. Capture queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/X11CaptureContext.h"
#include "platform/x11/X11Monitors.h"
#include "platform/x11/X11OwnWindows.h"

namespace ondrava {

class XwaylandView {
public:
    // displayName empty: the DISPLAY of the environment.
    explicit XwaylandView(std::string displayName = {});
    ~XwaylandView();
    XwaylandView(const XwaylandView&) = delete;
    XwaylandView& operator=(const XwaylandView&) = delete;

    // Absent while Xwayland cannot be reached or lacks RandR 1.5.
    std::optional<std::vector<X11Monitor>> monitors();
    // What our viewable windows that take input cover of `area`; none while Xwayland cannot be reached. A
    // click-through window (the annotation overlay) is left in the picture.
    std::vector<X11Rect> ownWindowRects(const X11Rect& area);

private:
    std::shared_ptr<X11CaptureConnection> connection();

    X11CaptureContext context_;
    std::shared_ptr<X11CaptureConnection> connection_;
    std::unique_ptr<X11OwnWindows> ownWindows_;
};

}  // namespace ondrava
