// Whether one of our windows has the keyboard, as the X server and its window manager say right now: the
// root window's _NET_ACTIVE_WINDOW and the X input focus, read afresh on every question. The toolkit's own
// answer lags a focus that leaves (it waits for a focus that might come straight back before it lets its
// window go), long enough for typing sent right after a click into another window to be refused. Main
// thread only, over the Qt application's X connection, which must outlive it.
#pragma once

#include <functional>
#include <memory>

#include "app/control/ActiveApplication.h"

struct _XDisplay;

namespace ondrava {

class AgentLog;

class X11ActiveWindowFollower : public ActiveApplication {
public:
    // Whether an X window is one of ours.
    using Ours = std::function<bool(unsigned long window)>;

    // Over Qt's X connection, our windows being the application's windows; null when Qt is not on X.
    static std::shared_ptr<X11ActiveWindowFollower> open();
    X11ActiveWindowFollower(_XDisplay* display, Ours ours, AgentLog& log);

    // Ours when the window manager names one of ours active or the X focus is on one; ours too when the
    // window manager names none (it does not keep the property): keys are then refused rather than let into
    // our panels, and that is logged once.
    bool isActive() const override;

private:
    _XDisplay* display_;
    Ours ours_;
    AgentLog& log_;
    unsigned long activeAtom_;
    mutable bool toldUnsure_ = false;
};

}  // namespace ondrava
