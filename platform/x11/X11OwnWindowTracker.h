// The agent's own windows on an X server whose screen another component captures (Xwayland on a Wayland
// desktop, where the compositor makes the pictures): which parts of an area they cover now. Opens its own
// connection on first use and again after the server was lost. Capture queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/screen/Display.h"
#include "platform/x11/X11CaptureContext.h"
#include "platform/x11/X11OwnWindows.h"

namespace ondrava {

class X11OwnWindowTracker {
public:
    // displayName empty: the DISPLAY of the environment.
    X11OwnWindowTracker(std::string displayName, std::vector<std::int64_t> processIds);
    ~X11OwnWindowTracker();
    X11OwnWindowTracker(const X11OwnWindowTracker&) = delete;
    X11OwnWindowTracker& operator=(const X11OwnWindowTracker&) = delete;

    // The parts of `area` (root coordinates, which are the desktop's global ones) that the windows cover,
    // bottom window first; empty when none does or the server cannot be reached.
    std::vector<GlobalRect> covering(const GlobalRect& area);

private:
    X11CaptureContext context_;
    std::vector<std::int64_t> processIds_;
    std::shared_ptr<X11CaptureConnection> connection_;
    std::unique_ptr<X11OwnWindows> windows_;
};

}  // namespace ondrava
