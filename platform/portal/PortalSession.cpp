/*
 * Drives one portal session through its steps, each run as a PortalRequest held in pending_, so
 * replacing, closing or destroying the session cancels the step on the portal's side. open() sends
 * CreateSession, keeps the returned session handle and subscribes to the session's Closed signal.
 * Every later step passes that handle first; while it is empty, answerLater fails the step on a
 * later turn of the event loop. openPipeWireRemote answers directly rather than through a Request,
 * so it has its own watcher and defers its answer the same way. The alive_ flag, cleared in the
 * destructor, stops every deferred answer from running afterward.
 */
#include "platform/portal/PortalSession.h"

#include <fcntl.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QTimer>

namespace ondrava {

namespace {
constexpr const char* sessionInterface = "org.freedesktop.portal.Session";

// Every answer comes later on the main thread, also a refusal known at once, and none after the session is gone.
template <typename Done>
void answerLater(const std::shared_ptr<bool>& alive, Done done) {
    // The weak_ptr does not keep the flag alive; a destroyed session makes lock() fail, and a
    // destructing one has set it false.
    QTimer::singleShot(0, [alive = std::weak_ptr<bool>(alive), done = std::move(done)] {
        const auto flag = alive.lock();
        // A template, so the same failure fits each kind of done: StepDone, PortalRequest::Done
        // and the variant callbacks of start and openPipeWireRemote all accept a PortalError.
        if (flag && *flag) done(PortalError{PortalError::Kind::Failed, "no portal session"});
    });
}
}  // namespace

PortalSession::PortalSession(QDBusConnection bus, PortalSessionKind kind) : bus_(std::move(bus)), kind_(kind) {}

PortalSession::~PortalSession() {
    *alive_ = false;
    // alive_ is false before close(), so any answer already scheduled is dropped rather than
    // delivered to a half-destroyed session.
    close();
}

QString PortalSession::interface() const {
    return QLatin1String(kind_ == PortalSessionKind::ScreenCast ? screenCastInterface : remoteDesktopInterface);
}

void PortalSession::open(StepDone done) {
    QVariantMap options;
    // This token names the session; PortalRequest adds its own handle_token for the CreateSession
    // request itself.
    options.insert(QStringLiteral("session_handle_token"), PortalRequest::freshToken("ondravas"));
    // Assigning to pending_ destroys any earlier request, which closes that request unanswered.
    // This is how only one request at a time stays open.
    pending_ = PortalRequest::call(bus_, interface(), QStringLiteral("CreateSession"), {}, options,
                                   [this, done = std::move(done)](PortalAnswer answer) {
                                       // This lambda runs from the timer in PortalRequest::finish,
                                       // not from the request, so resetting pending_ here does not
                                       // destroy the code that is running.
                                       pending_.reset();
                                       if (auto* error = std::get_if<PortalError>(&answer)) return done(*error);
                                       const QString handle = std::get<QVariantMap>(answer)
                                                                  .value(QStringLiteral("session_handle"))
                                                                  .toString();
                                       // A success with no session_handle leaves nothing to drive,
                                       // so it is reported as Failed and handle_ stays empty.
                                       if (handle.isEmpty()) {
                                           return done(PortalError{PortalError::Kind::Failed,
                                                                   "CreateSession gave no session"});
                                       }
                                       handle_ = handle;
                                       // Subscribed only once a handle exists; close() and
                                       // closedByPortal() are the two places that remove it.
                                       bus_.connect(QLatin1String(PortalRequest::service), handle_,
                                                    QLatin1String(sessionInterface), QStringLiteral("Closed"), this,
                                                    SLOT(closedByPortal(QVariantMap)));
                                       // nullopt is success for a StepDone.
                                       done(std::nullopt);
                                   });
}

void PortalSession::request(const QString& interface, const QString& method, QVariantMap options,
                            PortalRequest::Done done) {
    // Before open() has succeeded, or after close() or a portal-side close, a step fails with "no
    // portal session".
    if (handle_.isEmpty()) return answerLater(alive_, std::move(done));
    // The argument list is just the session handle; PortalRequest appends the options, so the
    // portal receives (handle, options).
    pending_ = PortalRequest::call(bus_, interface, method, {QVariant::fromValue(QDBusObjectPath(handle_))},
                                   std::move(options), [this, done = std::move(done)](PortalAnswer answer) {
                                       pending_.reset();
                                       done(std::move(answer));
                                   });
}

void PortalSession::selectSources(const PortalSourceOptions& sources, StepDone done) {
    QVariantMap options;
    options.insert(QStringLiteral("types"), QVariant::fromValue<uint>(sources.types));
    options.insert(QStringLiteral("multiple"), sources.multiple);
    options.insert(QStringLiteral("cursor_mode"), QVariant::fromValue<uint>(sources.cursorMode));
    // With persistMode 0 neither persist_mode nor restore_token is sent: a token goes out only
    // with a request to persist.
    if (sources.persistMode != 0) {
        options.insert(QStringLiteral("persist_mode"), QVariant::fromValue<uint>(sources.persistMode));
        if (sources.restoreToken) {
            options.insert(QStringLiteral("restore_token"), QString::fromStdString(*sources.restoreToken));
        }
    }
    request(QLatin1String(screenCastInterface), QStringLiteral("SelectSources"), options,
            [done = std::move(done)](PortalAnswer answer) {
                // SelectSources' result map carries nothing used here; only success or the error
                // is passed on.
                if (auto* error = std::get_if<PortalError>(&answer)) return done(*error);
                done(std::nullopt);
            });
}

void PortalSession::start(std::function<void(std::variant<PortalStart, PortalError>)> done) {
    if (handle_.isEmpty()) return answerLater(alive_, std::move(done));
    // Start takes a parent window between the session and the options: none, our windows are not Wayland's.
    pending_ = PortalRequest::call(bus_, interface(), QStringLiteral("Start"),
                                   {QVariant::fromValue(QDBusObjectPath(handle_)), QString()}, {},
                                   [this, done = std::move(done)](PortalAnswer answer) {
                                       pending_.reset();
                                       if (auto* error = std::get_if<PortalError>(&answer)) return done(*error);
                                       // The Start results map goes through readPortalStart before
                                       // it reaches done.
                                       done(readPortalStart(std::get<QVariantMap>(answer)));
                                   });
}

void PortalSession::openPipeWireRemote(std::function<void(std::variant<OwnedFd, PortalError>)> done) {
    if (handle_.isEmpty()) return answerLater(alive_, std::move(done));
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(PortalRequest::service), QLatin1String(PortalRequest::objectPath),
                                       QLatin1String(screenCastInterface), QStringLiteral("OpenPipeWireRemote"));
    // Called directly with the handle and empty options: this method returns the descriptor in its
    // reply, not through a Request, so there is no handle_token and pending_ is not involved.
    message.setArguments({QVariant::fromValue(QDBusObjectPath(handle_)), QVariantMap()});
    // The watcher is a child of the session, and the session is the connection's context, so the
    // lambda cannot run after the session is destroyed.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [alive = std::weak_ptr<bool>(alive_), done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
                         // The result starts as a failure and stays so when the reply is not an
                         // error but its descriptor is invalid or fcntl fails.
                         std::variant<OwnedFd, PortalError> result =
                             PortalError{PortalError::Kind::Failed, "OpenPipeWireRemote gave no descriptor"};
                         if (reply.isError()) {
                             result = PortalError{PortalError::Kind::Failed,
                                                  "OpenPipeWireRemote: " + reply.error().message().toStdString()};
                         } else if (reply.value().isValid()) {
                             // The reply keeps its own descriptor; ours must outlive it.
                             const int fd = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
                             if (fd >= 0) result = OwnedFd(fd);
                         }
                         // Later, outside this delivery: done may well destroy the session and this watcher.
                         auto shared = std::make_shared<std::variant<OwnedFd, PortalError>>(std::move(result));
                         QTimer::singleShot(0, [alive, done, shared] {
                             const auto flag = alive.lock();
                             // done gets the result only while the session lives.
                             if (flag && *flag) done(std::move(*shared));
                         });
                     });
}

void PortalSession::close() {
    // Reset first: the open request is closed on the portal's side and its done never runs.
    pending_.reset();
    // Before open() or after an earlier close there is nothing to close, so close() can run any
    // number of times.
    if (handle_.isEmpty()) return;
    bus_.disconnect(QLatin1String(PortalRequest::service), handle_, QLatin1String(sessionInterface),
                    QStringLiteral("Closed"), this, SLOT(closedByPortal(QVariantMap)));
    // NoBlock: the session's Close is sent without waiting for the portal.
    bus_.call(QDBusMessage::createMethodCall(QLatin1String(PortalRequest::service), handle_,
                                             QLatin1String(sessionInterface), QStringLiteral("Close")),
              QDBus::NoBlock);
    // With the handle cleared, later steps fail through answerLater.
    handle_.clear();
}

void PortalSession::closedByPortal(const QVariantMap&) {
    // A Closed signal after close() or a second Closed finds no handle and does nothing.
    if (handle_.isEmpty()) return;
    bus_.disconnect(QLatin1String(PortalRequest::service), handle_, QLatin1String(sessionInterface),
                    QStringLiteral("Closed"), this, SLOT(closedByPortal(QVariantMap)));
    handle_.clear();
    // The portal may answer a request and close the session at once (the customer's Cancel does both): an
    // answer already on its way stands, any other never comes.
    if (pending_) pending_->abandon(PortalError{PortalError::Kind::Failed, "the portal closed the session"});
    // Runs after the handle is cleared, so a close() called from onClosed_ finds nothing left to
    // close.
    if (onClosed_) onClosed_();
}

}  // namespace ondrava
