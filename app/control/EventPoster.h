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
    // Control has ended: drops whatever was posted before and has not reached the desktop yet (an adapter
    // holds nothing back outside itself), then lets go of every mouse button and key still down there,
    // whoever pressed it, before anything posted after.
    virtual void releaseAll() = 0;
};

}  // namespace ondrava
