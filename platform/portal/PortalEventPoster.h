// Posts the injector's input events through the RemoteDesktop portal without ever making its caller wait:
// calls go out on the session bus without waiting for their answers, in the order of the events. What has to
// wait (the settling of a new session's keyboard, a press kept apart from the one before so that the
// desktop does not count a double click) waits here, in the agent, where releaseAll drops it. Main thread
// only; shared by the injector and whoever wires it, and shares the main queue it times those waits on.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app/base/MainQueue.h"
#include "app/control/EventPoster.h"
#include "app/session/AgentLog.h"
#include "platform/portal/PortalInputSink.h"
#include "platform/portal/PortalInputTranslation.h"

namespace ondrava {

class PortalEventPoster final : public EventPoster {
public:
    // The first events after a session starts can be lost: a pointer move by nothing and a Shift press and
    // release go first, and the rest waits this long after them.
    static constexpr Duration warmUp = std::chrono::milliseconds(200);
    // Longer than the double-click time of the common desktops (400 ms by default).
    static constexpr Duration doubleClickTime = std::chrono::milliseconds(500);
    // How far the calls may lag behind the staff side for clicks to be kept apart; beyond it they are not,
    // so that input does not pile up without end.
    static constexpr Duration maxBacklog = std::chrono::seconds(2);
    // Calls kept waiting here at most; input that comes while as many wait is dropped whole.
    static constexpr std::size_t maxWaiting = 4096;
    // After this long without key input a burst of typing has ended and what it could not type is logged.
    static constexpr Duration burstEnd = std::chrono::seconds(2);

    PortalEventPoster(std::shared_ptr<MainQueue> queue, std::shared_ptr<PortalInputSink> sink,
                      AgentLog* log = &AgentLog::shared());
    // Lets go of everything pressed from afar.
    ~PortalEventPoster() override;
    PortalEventPoster(const PortalEventPoster&) = delete;
    PortalEventPoster& operator=(const PortalEventPoster&) = delete;

    void post(const InputEvent& event) override;
    void releaseAll() override;

private:
    struct Pause {
        TimePoint until;
    };
    using Waiting = std::variant<PortalInput, Pause>;

    void follow();
    void send();
    void logBurst();

    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<PortalInputSink> sink_;
    AgentLog* log_;
    PortalInputTranslation translation_;
    std::uint64_t session_ = 0;
    std::deque<Waiting> waiting_;
    Timer resume_;
    // When the last press went out, or is due to.
    std::optional<TimePoint> lastPress_;
    // Characters of the current burst typed through the hex entry, each once.
    std::vector<char32_t> hexEntered_;
    Timer burstTimer_;
};

}  // namespace ondrava
