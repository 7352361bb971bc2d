// DesktopWindowing over the Qt application's own X connection: EWMH desktop hints, the compositing
// manager's selection and the X Shape extension. Main thread only, like the windows it serves; create it
// after the QGuiApplication, which must outlive it.
#pragma once

#include <memory>

#include "app/windowing/DesktopWindowing.h"

struct _XDisplay;

namespace ondrava {

class X11DesktopWindowing : public DesktopWindowing {
public:
    // Absent, with one log line, when Qt does not run on an X server.
    static std::shared_ptr<X11DesktopWindowing> open();

    bool compositing() override;
    void showOnAllDesktops(QWindow& window) override;
    void shapeTo(QWindow& window, const QRegion& region) override;
    void unshape(QWindow& window) override;
    bool bypassingWindowsLetInputThrough() override;
    void letInputThrough(QWindow& window) override;
    // X window managers honour the position a client asks for its own windows.
    void keepPlaced(QWindow&, const QRect&) override {}

    explicit X11DesktopWindowing(_XDisplay* display);

private:
    bool shapeAvailable();

    _XDisplay* display_;
    int shapeState_ = -1;  // unknown until the first shaping, then 0 or 1
};

}  // namespace ondrava
