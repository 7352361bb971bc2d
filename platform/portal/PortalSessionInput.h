// The real input sink: sends the input calls on the session bus to the RemoteDesktop session that was
// started with input allowed, without waiting for their answers (messages on one connection keep their
// order). Main thread only; shared by the event poster and whoever starts and ends that session.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

#include "platform/portal/PortalInputSink.h"
#include "platform/portal/PortalStreams.h"

namespace ondrava {

class PortalSessionInput final : public PortalInputSink {
public:
    // The streams of a portal's Start answer where the poster can place the pointer: those with a position
    // and a size.
    static std::vector<PortalStream> placed(const std::vector<PortalStreamInfo>& streams);

    // Input goes to the session at `handle` from now on, onto `streams`.
    void attach(const QDBusConnection& bus, const QString& handle, std::vector<PortalStream> streams);
    // The session has ended: input goes nowhere until the next attach.
    void detach();

    std::uint64_t session() const override { return target_ ? serial_ : 0; }
    std::vector<PortalStream> streams() const override { return target_ ? target_->streams : std::vector<PortalStream>{}; }
    void send(const PortalInput& call) override;

private:
    struct Target {
        QDBusConnection bus;
        QString handle;
        std::vector<PortalStream> streams;
    };
    std::optional<Target> target_;
    std::uint64_t serial_ = 0;
};

}  // namespace ondrava
