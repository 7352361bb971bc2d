// Where something of ours on screen would take the staff member's presses (a shown Xwayland window takes
// every press over it under mutter, whatever its input shape), asks it out of the way before each press or
// scroll, holds that input and everything after it until the desktop has had time to see it gone, and lets
// it come back a while after the last press, release or scroll. Wraps the desktop's poster. Main thread only;
// shares ownership of the poster it wraps and of the main queue it times on; the two callbacks must stay
// callable for its whole life.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "app/base/MainQueue.h"
#include "app/control/EventPoster.h"

namespace ondrava {

class MakeWayPoster final : public EventPoster {
public:
    struct Way {
        // Steps aside; true when it was in the way and the desktop has yet to see it gone.
        std::function<bool()> makeWay;
        std::function<void()> comeBack;
    };
    // How long a press waits after the obstacle stepped aside: the desktop learns of it over another
    // connection than the one the press takes.
    static constexpr Duration settle = std::chrono::milliseconds(150);
    // How long after the last press, release or scroll the obstacle comes back: long enough for the calls
    // still on their way to the desktop and for the next click of a burst.
    static constexpr Duration away = std::chrono::seconds(1);
    // Input kept waiting at most; more is dropped whole until the wait is over.
    static constexpr std::size_t maxWaiting = 4096;

    MakeWayPoster(std::shared_ptr<EventPoster> poster, std::shared_ptr<MainQueue> queue, Way way);

    void post(const InputEvent& event) override;
    // Drops what waits, lets go of everything and lets the obstacle come back.
    void releaseAll() override;

private:
    void forward(const InputEvent& event);
    void flush();

    std::shared_ptr<EventPoster> poster_;
    std::shared_ptr<MainQueue> queue_;
    Way way_;
    std::deque<InputEvent> waiting_;
    Timer settled_;
    Timer back_;
};

}  // namespace ondrava
