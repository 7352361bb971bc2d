// Port to the window manager and compositor for the agent's floating windows (real adapter:
// X11DesktopWindowing). Main thread only; callers keep ownership of the windows they pass.
#pragma once

#include <QRegion>
#include <QWindow>

namespace ondrava {

class DesktopWindowing {
public:
    virtual ~DesktopWindowing() = default;

    // Whether a compositing manager blends translucent windows with what lies beneath them. Without one,
    // transparent pixels of a window show as black, so windows must be shaped to what they draw.
    virtual bool compositing() = 0;
    // Asks to keep the window on every virtual desktop. Call while it is hidden, right before showing it.
    virtual void showOnAllDesktops(QWindow& window) = 0;
    // Limits what the window shows to region (window coordinates, device-independent pixels); an empty
    // region shows nothing at all.
    virtual void shapeTo(QWindow& window, const QRegion& region) = 0;
    // Shows the whole window again.
    virtual void unshape(QWindow& window) = 0;
    // Whether a window that bypasses the window manager lets pointer input through where it takes none. A
    // Wayland compositor's X server does not: there only a managed window can be click-through.
    virtual bool bypassingWindowsLetInputThrough() = 0;
    // Makes the window take no pointer input at all, whatever its shape: presses go to what lies beneath.
    virtual void letInputThrough(QWindow& window) = 0;
    // Whether a window that lets input through may be shown at all: where showing one moves the customer's
    // keyboard or keeps their clicks (sway), it is not, and says so once.
    virtual bool mayShowInputThroughWindows() { return true; }
    // Asks to keep the window at frame (global, device-independent pixels), on window managers that would
    // otherwise place it themselves. Call after every change of its geometry, shown or not.
    virtual void keepPlaced(QWindow& window, const QRect& frame) = 0;
};

}  // namespace ondrava
