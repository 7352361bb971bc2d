// Waits until the application that has the keyboard focus has handled everything this connection sent it so
// far, by the window manager's ping (_NET_WM_PING): an application answers it only once it has worked through
// the events queued before it, keymap changes included. Poster thread only; borrows the poster's X connection
// and its hold.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/x11/XTestHold.h"

struct _XDisplay;

namespace ondrava {

class XTestFocusSync {
public:
    using Clock = std::chrono::steady_clock;

    // How long an answer is waited for.
    static constexpr std::chrono::milliseconds answerTimeout{1000};
    // How long one burst of key input may spend waiting for answers in all. A flood of text then falls back
    // to the settle time of each keycode, under the writer's lateness limit.
    static constexpr std::chrono::milliseconds burstBudget{2000};

    // lost: whether the connection has broken; then nothing is waited for, nor once the hold drops.
    XTestFocusSync(_XDisplay* display, const std::atomic<bool>& lost, const XTestHold& hold);

    // Whether the focused application answered the ping. False at once, until forget(), once the focused
    // application turned out not to take pings or let one go unanswered, or the burst's budget is spent.
    bool sync();
    // A new burst of key input: the focused application is asked afresh.
    void forget();

private:
    // The focus window or the nearest of its ancestors that takes pings; 0 when none does.
    unsigned long pingable(unsigned long window);
    bool ping(unsigned long target);

    _XDisplay* display_;
    const std::atomic<bool>& lost_;
    const XTestHold& hold_;
    unsigned long protocols_;
    unsigned long ping_;
    long stamp_ = 0;
    bool unavailable_ = false;
    Clock::duration spent_{};
};

}  // namespace ondrava
