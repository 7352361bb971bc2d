// The real input sink: sends the input calls on the session bus to the RemoteDesktop session that was
// started with input allowed. The portal may handle calls that are out at the same time in any order (a
// Shift could come up before it went down), so one call at a time goes out and the next waits here for its
// answer, where dropQueued() can still take it back. Nothing ever waits on the bus. Main thread only;
// shared by the event poster and whoever starts and ends that session.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include "platform/portal/PortalInputSink.h"
#include "platform/portal/PortalStreams.h"

namespace ondrava {

class PortalSessionInput final : public PortalInputSink {
public:
    // The streams of a portal's Start answer where the poster can place the pointer: those with a position
    // and a size.
    static std::vector<PortalStream> placed(const std::vector<PortalStreamInfo>& streams);

    // How long a call may go unanswered before the next goes out anyway.
    static constexpr std::chrono::milliseconds answerTimeout{2000};
    // Calls kept waiting at most: seconds of the portal's work. Past it a flood from afar is dropped,
    // presses first (a release lets go of something, so it is kept up to twice as many).
    static constexpr std::size_t maxQueued = 4096;

    PortalSessionInput() = default;
    PortalSessionInput(const PortalSessionInput&) = delete;
    PortalSessionInput& operator=(const PortalSessionInput&) = delete;

    // Input goes to the session at `handle` from now on, onto `streams`, for as long as `alive` lives (what
    // holds the session open).
    void attach(const QDBusConnection& bus, const QString& handle, std::vector<PortalStream> streams,
                std::weak_ptr<const void> alive);
    // The session has ended: input goes nowhere until the next attach.
    void detach();

    std::uint64_t session() const override { return live() ? serial_ : 0; }
    std::vector<PortalStream> streams() const override { return live() ? target_->streams : std::vector<PortalStream>{}; }
    void send(const PortalInput& call) override;
    void dropQueued() override;
    // Calls sent and not answered yet.
    std::size_t unanswered() const { return state_->queued.size() + (state_->inFlight ? 1 : 0); }

private:
    struct Queued {
        QDBusMessage message;
        bool release = false;
    };
    struct State {
        std::deque<Queued> queued;
        bool inFlight = false;
    };
    void sendNext();

    struct Target {
        QDBusConnection bus;
        QString handle;
        std::vector<PortalStream> streams;
        std::weak_ptr<const void> alive;
    };
    bool live() const { return target_ && !target_->alive.expired(); }
    std::optional<Target> target_;
    std::uint64_t serial_ = 0;
    // Shared with the answer of the call in flight, which may come after this sink is gone.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ondrava
