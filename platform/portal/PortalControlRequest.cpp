/*
 * Chains the RemoteDesktop steps from the constructor: open, SelectDevices for keyboard and
 * pointer, select screen sources, start. Any error goes to refuse(), which closes the session and
 * passes a Refused. started() checks the grant, opens the PipeWire remote and passes the session,
 * streams and descriptor as Granted. done_ is taken out before each call, so it runs once.
 */
#include "platform/portal/PortalControlRequest.h"

#include <QVariantMap>

#include <utility>

namespace ondrava {

PortalControlRequest::PortalControlRequest(QDBusConnection bus, Done done)
    : session_(std::make_unique<PortalSession>(std::move(bus), PortalSessionKind::RemoteDesktop)),
      done_(std::move(done)) {
    // Every step's answer runs only while the session lives, and the session lives as long as this request
    // or until it is handed over with the grant: `this` is safe in each.
    session_->open([this](std::optional<PortalError> error) {
        if (error) return refuse(*error);
        session_->request(QLatin1String(PortalSession::remoteDesktopInterface), QStringLiteral("SelectDevices"),
                          {{QStringLiteral("types"), QVariant::fromValue<uint>(keyboardAndPointer)}},
                          [this](PortalAnswer answer) {
                              if (auto* e = std::get_if<PortalError>(&answer)) return refuse(*e);
                              PortalSourceOptions sources;
                              // Persist mode 0 asks the portal to keep no grant.
                              sources.persistMode = 0;
                              session_->selectSources(sources, [this](std::optional<PortalError> e) {
                                  if (e) return refuse(*e);
                                  session_->start([this](std::variant<PortalStart, PortalError> result) {
                                      if (auto* failed = std::get_if<PortalError>(&result)) return refuse(*failed);
                                      started(std::get<PortalStart>(std::move(result)));
                                  });
                              });
                          });
    });
}

void PortalControlRequest::refuse(const PortalError& error) {
    session_->close();
    // Only a Cancelled error counts as the customer's refusal.
    Refused refused{error.kind == PortalError::Kind::Cancelled, error.message};
    std::exchange(done_, {})(std::move(refused));
}

void PortalControlRequest::started(PortalStart start) {
    // Shared without "allow remote interaction": input would go nowhere.
    if ((start.devices & keyboardAndPointer) != keyboardAndPointer) {
        return refuse({PortalError::Kind::Cancelled, "remote interaction not allowed"});
    }
    if (start.streams.empty()) return refuse({PortalError::Kind::Failed, "the session shares no monitor"});
    session_->openPipeWireRemote([this, streams = std::move(start.streams)](std::variant<OwnedFd, PortalError> remote) mutable {
        if (auto* e = std::get_if<PortalError>(&remote)) return refuse(*e);
        // done is taken before session_ is moved out; from then on this request no longer holds
        // the session and does not close it.
        auto done = std::exchange(done_, {});
        Granted granted{std::move(session_), std::move(streams), std::get<OwnedFd>(std::move(remote))};
        done(std::move(granted));
    });
}

}  // namespace ondrava
