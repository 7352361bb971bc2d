// Stacking of the agent's own floating windows by level, like the system window levels they stand for.
// Main thread only; windows are referenced weakly and stay owned by their creators.
#pragma once

class QWidget;

namespace ondrava {

enum class WindowLevel {
    floating = 3,       // prompt panels
    status = 25,        // the stop bar
    screenSaver = 1000  // the annotation overlay, above everything
};

// Shows window and brings it in front, then brings every visible window of ours with a higher level in
// front of it again, so that a window shown later never covers one that belongs above it.
void orderFront(QWidget& window, WindowLevel level);

}  // namespace ondrava
