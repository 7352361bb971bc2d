// Port to the desktop's input event queue: posts one system input event at a time. Main thread only; the
// caller owns the poster through a shared pointer.
#pragma once

#include "app/control/InputEvent.h"

namespace ondrava {

class EventPoster {
public:
    virtual ~EventPoster() = default;
    // Posts at once, never waiting on the desktop (an adapter that must wait queues the work, keeping the
    // order of the calls); an event the desktop cannot take is skipped silently.
    virtual void post(const InputEvent& event) = 0;
    // Lets go of every mouse button and key still down on the desktop, whoever pressed it, after everything
    // posted before and before anything posted after.
    virtual void releaseAll() = 0;
};

}  // namespace ondrava
