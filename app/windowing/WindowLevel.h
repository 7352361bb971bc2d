// Stacking of the agent's own windows by level. Main thread only; windows are referenced weakly and stay owned
// by their creators.
#pragma once

class QWidget;

namespace ondrava {

// The staff side draws on the overlay, so whatever the customer must be able to read as written lies above
// it: a question to answer, and above all the stop bar, which nothing of ours may cover.
enum class WindowLevel {
    normal = 0,      // the main window and its dialogs
    overlay = 1000,  // the annotation overlay, above every other application's window
    floating = 1003, // prompt panels
    stopBar = 2000   // the stop bar, above everything
};

// Shows window and brings it in front, then brings every visible window of ours with a higher level in
// front of it again, so that a window shown or raised later never covers one that belongs above it.
void orderFront(QWidget& window, WindowLevel level);

}  // namespace ondrava
