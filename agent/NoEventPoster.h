// The event poster of a desktop that takes no synthetic input: posts nothing. Main thread only.
#pragma once

#include "app/control/EventPoster.h"

namespace ondrava {

class NoEventPoster final : public EventPoster {
public:
    void post(const InputEvent&) override {}
    void releaseAll() override {}
};

}  // namespace ondrava
