// Waits until the application that has the keyboard focus has handled everything this connection sent it so
// far, by the window manager's ping (_NET_WM_PING): an application answers it only once it has worked through
// the events queued before it, keymap changes included. Poster thread only; borrows the poster's X connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

struct _XDisplay;

namespace ondrava {

class XTestFocusSync {
public:
    using Clock = std::chrono::steady_clock;

    // How long an answer is waited for beyond the time the server holds this connection's requests back.
    static constexpr std::chrono::milliseconds answerTimeout{1000};
    // How long one burst of key input may spend waiting for answers in all. A flood of text then falls back
    // to the server-side holds, which are bounded, so that nothing queued behind it (a release) waits long.
    static constexpr std::chrono::milliseconds burstBudget{2000};

    // lost: whether the connection has broken; then nothing is waited for.
    XTestFocusSync(_XDisplay* display, const std::atomic<bool>& lost);

    // Whether the focused application answered the ping. False at once, until forget(), once the focused
    // application turned out not to take pings or let one go unanswered, or the burst's budget is spent.
    // heldFor is how long the server still holds this connection's requests back.
    bool sync(Clock::duration heldFor);
    // A new burst of key input: the focused application is asked afresh.
    void forget();

private:
    // The focus window or the nearest of its ancestors that takes pings; 0 when none does.
    unsigned long pingable(unsigned long window);
    bool ping(unsigned long target, Clock::duration heldFor);

    _XDisplay* display_;
    const std::atomic<bool>& lost_;
    unsigned long protocols_;
    unsigned long ping_;
    long stamp_ = 0;
    bool unavailable_ = false;
    Clock::duration spent_{};
};

}  // namespace ondrava
