// A session of the desktop portal: a ScreenCast session, or a RemoteDesktop session that may also carry
// screen-cast sources (one dialog asks for both). Main thread only. One request at a time runs per session:
// each step's done runs later on the main thread, and never after close() or destruction, which close
// the session (and any dialog still open) on the portal's side.
//
// ScreenCast:     open → selectSources → start → openPipeWireRemote
// RemoteDesktop:  open → request(RemoteDesktop, SelectDevices, …) → selectSources (optional) → start
//                 → openPipeWireRemote when sources were selected; input goes to handle() on the
//                 RemoteDesktop interface once started.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/portal/OwnedFd.h"
#include "platform/portal/PortalRequest.h"
#include "platform/portal/PortalStreams.h"

namespace ondrava {

enum class PortalSessionKind { ScreenCast, RemoteDesktop };

// What SelectSources asks for (ScreenCast interface, version 4).
struct PortalSourceOptions {
    std::uint32_t types = 1;          // monitors
    bool multiple = true;             // one stream per monitor
    std::uint32_t cursorMode = 2;     // embedded in the pictures
    std::uint32_t persistMode = 2;    // remembered until revoked; 0 where the session cannot persist
    std::optional<std::string> restoreToken;  // from an earlier session's start
};

class PortalSession final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* screenCastInterface = "org.freedesktop.portal.ScreenCast";
    static constexpr const char* remoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";

    using StepDone = std::function<void(std::optional<PortalError>)>;

    PortalSession(QDBusConnection bus, PortalSessionKind kind);
    ~PortalSession() override;
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    PortalSessionKind kind() const { return kind_; }
    // The session's object path once open() succeeded; empty before and after close().
    const QString& handle() const { return handle_; }
    const QDBusConnection& bus() const { return bus_; }
    // Runs once when the portal or the desktop ends the session by itself (the customer stopped sharing
    // from the desktop's indicator); never for close().
    void setOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

    void open(StepDone done);
    // Any request that takes the session handle first and answers through a Request object.
    void request(const QString& interface, const QString& method, QVariantMap options, PortalRequest::Done done);
    void selectSources(const PortalSourceOptions& options, StepDone done);
    // Start on the session's own interface; the dialog, when the desktop shows one, is up until this answers.
    void start(std::function<void(std::variant<PortalStart, PortalError>)> done);
    // The PipeWire connection that reaches this session's streams.
    void openPipeWireRemote(std::function<void(std::variant<OwnedFd, PortalError>)> done);
    void close();

private slots:
    void closedByPortal(const QVariantMap& details);

private:
    QString interface() const;

    QDBusConnection bus_;
    const PortalSessionKind kind_;
    QString handle_;
    std::unique_ptr<PortalRequest> pending_;
    std::function<void()> onClosed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ondrava
