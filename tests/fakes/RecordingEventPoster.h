// An EventPoster that records every event instead of posting it, and a settable active-application check.
// Test thread only.
#pragma once

#include <vector>

#include "app/control/ActiveApplication.h"
#include "app/control/EventPoster.h"

namespace ondrava {

class RecordingEventPoster : public EventPoster {
public:
    void post(const InputEvent& event) override { events.push_back(event); }
    void releaseAll() override { ++releaseAllCalls; }

    // Returns the events recorded so far and forgets them.
    std::vector<InputEvent> take();

    std::vector<InputEvent> events;
    int releaseAllCalls = 0;
};

class FakeActiveApplication : public ActiveApplication {
public:
    bool isActive() const override { return active; }
    bool active = false;
};

}  // namespace ondrava
