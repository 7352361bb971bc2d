// Turns accepted remote inputs into system input events and keeps track of the buttons the staff member
// holds. Main thread only; shares ownership of its poster and active-application check.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "agent_core/control/ControlInput.h"
#include "agent_core/control/DisplayRect.h"
#include "app/control/ActiveApplication.h"
#include "app/control/EventPoster.h"
#include "app/screen/Display.h"

namespace ondrava {

class InputInjector {
public:
    InputInjector(std::shared_ptr<EventPoster> poster, std::shared_ptr<const ActiveApplication> activeApplication);

    // Frames of the agent's own windows on screen, in global display coordinates; asked afresh for every
    // press. Presses inside them are refused, so the staff member cannot operate the agent itself.
    std::function<std::vector<GlobalRect>()> ownWindowRects;

    // Posts the events for one input on the shared display; a refused input has no effect.
    void apply(const ControlInput& input, const DisplayRect& display);
    // Lets go of every button the staff member still holds, then of anything else left down.
    void releaseAll();

private:
    struct Applier;

    bool isOwn(ScreenPoint point) const;
    void press(ScreenPoint point, ControlInput::Button button, std::int64_t clickState);
    void post(const InputEvent& event) { poster_->post(event); }

    std::shared_ptr<EventPoster> poster_;
    std::shared_ptr<const ActiveApplication> activeApplication_;
    std::set<ControlInput::Button> held_;
    ScreenPoint lastPoint_;
};

}  // namespace ondrava
