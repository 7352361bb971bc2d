// The frames of the agent's own top-level windows on screen, for refusing remote presses on them. Main
// thread only.
#pragma once

#include <vector>

#include "app/screen/Display.h"

class QWindow;

namespace ondrava {

// Every visible, not minimised top-level window of this process, in the application's window order, in
// global display coordinates. Windows that let all input through (the annotation overlay) are left out:
// a press there reaches the window below, which is not the agent's.
std::vector<GlobalRect> ownWindowRects();

// One window's frame, decorations included, in global display coordinates.
GlobalRect globalFrame(const QWindow& window);

}  // namespace ondrava
