// The customer's own mouse and keyboard on the shared sway, there from before any window for the rest of the
// test binary, as on a desktop with a person at it: a headless seat without them has no pointer for windows
// to bind until the agent's appears, and loses it again when the agent's goes. Test thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/wlroots/WlrVirtualInputPoster.h"
#include "support/wayland/SwaySession.h"
#include "wayland/WaylandDesktop.h"

namespace ondrava::test {

// Null when the virtual devices could not be made; follows the outputs of the session at the first call.
std::shared_ptr<WlrVirtualInputPoster> swayCustomer(const SwaySession& sway);

// The compositor may still be placing windows a probe has shown: the customer clicks the bottom-right pixel
// of each output the probe shows a window on until the window answers.
bool clickUntilAnswered(WlrVirtualInputPoster& customer, const Probe& probe, const std::vector<WaylandOutput>& outputs);

// The session's outputs as the compositor reports them now.
std::vector<WaylandOutput> swayOutputs(const SwaySession& sway);

}  // namespace ondrava::test
