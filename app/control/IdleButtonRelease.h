// Where the desktop cannot tell the customer's own presses from the agent's (Wayland), stands in for letting
// go of the staff side's buttons when the customer presses: while the staff side holds a button the desktop
// sends every press to the window that button went down on, the stop bar included, so a held button is let
// go once the pointer has not moved for a short while, and presses are refused for as long again after that,
// so that the customer's next press reaches what is under it. Wraps the desktop's poster. Main thread only;
// shares ownership of the poster it wraps and of the main queue it times on.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/base/MainQueue.h"
#include "app/control/EventPoster.h"

namespace ondrava {

class IdleButtonRelease final : public EventPoster {
public:
    // Long enough for a person to pause within a drag; short enough that a customer pressing "Dừng" again
    // soon gets through.
    static constexpr Duration stillLimit = std::chrono::milliseconds(1500);
    // After such a let-go, the staff side's presses are refused this long.
    static constexpr Duration refusal = std::chrono::seconds(1);

    IdleButtonRelease(std::shared_ptr<EventPoster> poster, std::shared_ptr<MainQueue> queue);

    void post(const InputEvent& event) override;
    void releaseAll() override;

private:
    void letGo();
    bool refusing() const;

    std::shared_ptr<EventPoster> poster_;
    std::shared_ptr<MainQueue> queue_;
    std::vector<int> held_;     // buttons the staff side holds down
    std::vector<int> letGo_;    // buttons let go here whose release from the staff side is still to come
    ScreenPoint location_;      // where the pointer was last sent
    std::optional<TimePoint> refusedUntil_;
    Timer still_;
};

}  // namespace ondrava
