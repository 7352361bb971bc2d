/*
 * Makes one asynchronous portal method call whose answer comes back as a Response signal on a
 * Request object, and hands that answer to a callback at most once. call() picks a random token,
 * subscribes to the path the portal will derive from it, and only then sends the call. If the
 * reply names another path, listen() moves the subscription there. response() turns the portal's
 * code into a result map or a PortalError, and finish() defers the callback through a zero-delay
 * timer guarded by the alive_ flag, which the destructor clears. The destructor also unsubscribes
 * and asks the portal to Close a request still unanswered.
 */
#include "platform/portal/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>
#include <QTimer>

namespace ondrava {

namespace {
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
}

QString PortalRequest::freshToken(const char* prefix) {
    // The prefix is followed by a random 64-bit value in hex without leading zeros: prefix
    // "ondrava" and value 255 give "ondravaff".
    return QString::fromLatin1(prefix) + QString::number(QRandomGenerator::system()->generate64(), 16);
}

QString PortalRequest::requestPath(const QDBusConnection& bus, const QString& token) {
    // The portal names the caller by its unique bus name without the colon, dots turned into underscores.
    QString sender = bus.baseService();
    // For a base service ":1.42" the sender becomes "1_42", and the path ends in "/request/1_42/"
    // followed by the token.
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') + token;
}

// Private: requests are made only by call(), which keeps the subscribe-then-send order.
PortalRequest::PortalRequest(const QDBusConnection& bus, Done done) : bus_(bus), done_(std::move(done)) {}

std::unique_ptr<PortalRequest> PortalRequest::call(const QDBusConnection& bus, const QString& interface,
                                                   const QString& method, const QVariantList& arguments,
                                                   QVariantMap options, Done done) {
    // Plain new because the constructor is private and std::make_unique cannot reach it.
    std::unique_ptr<PortalRequest> request(new PortalRequest(bus, std::move(done)));
    const QString token = freshToken("ondrava");
    // options is a copy, so the caller's map is left as it was; the token makes the portal place
    // its Request at requestPath(bus, token).
    options.insert(QStringLiteral("handle_token"), token);
    request->listen(requestPath(bus, token));

    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(objectPath),
                                                          interface, method);
    QVariantList all = arguments;
    all.append(options);
    message.setArguments(all);
    // The request is both the watcher's parent and the connection's context, so the lambda cannot
    // run after the request is gone; this is what keeps the raw self pointer valid.
    auto* watcher = new QDBusPendingCallWatcher(request->bus_.asyncCall(message), request.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request.get(),
                     [self = request.get(), method](QDBusPendingCallWatcher* finished) {
                         // deleteLater, because the watcher is still inside its own finished
                         // signal.
                         finished->deleteLater();
                         QDBusPendingReply<QDBusObjectPath> reply = *finished;
                         // An error reply means no Request object was made, so no Response will
                         // come; the request ends as Failed and names the method.
                         if (reply.isError()) {
                             self->finish(PortalError{PortalError::Kind::Failed,
                                                      method.toStdString() + ": " +
                                                          reply.error().message().toStdString()});
                             return;
                         }
                         // Portals older than the handle_token convention answer on a path of their own.
                         const QString path = reply.value().path();
                         // No move once answered (the Response already came on the predicted
                         // path), nor when the reply confirms that path.
                         if (!self->answered_ && path != self->path_) self->listen(path);
                     });
    return request;
}

void PortalRequest::listen(const QString& path) {
    // Empty only on the first call, when there is no subscription yet.
    if (!path_.isEmpty()) {
        bus_.disconnect(QLatin1String(service), path_, QLatin1String(requestInterface), QStringLiteral("Response"),
                        this, SLOT(response(uint, QVariantMap)));
    }
    path_ = path;
    bus_.connect(QLatin1String(service), path_, QLatin1String(requestInterface), QStringLiteral("Response"), this,
                 SLOT(response(uint, QVariantMap)));
}

PortalRequest::~PortalRequest() {
    *alive_ = false;
    if (path_.isEmpty()) return;
    bus_.disconnect(QLatin1String(service), path_, QLatin1String(requestInterface), QStringLiteral("Response"), this,
                    SLOT(response(uint, QVariantMap)));
    // Close is sent only for an unanswered request. NoBlock sends it without waiting, so
    // destruction never stalls on the bus.
    if (!answered_) {
        bus_.call(QDBusMessage::createMethodCall(QLatin1String(service), path_, QLatin1String(requestInterface),
                                                 QStringLiteral("Close")),
                  QDBus::NoBlock);
    }
}

void PortalRequest::response(uint code, const QVariantMap& results) {
    // Code 0 carries the results and 1 is a cancel. Any other code, say 2, ends as Failed with
    // "the portal ended the request (2)".
    if (code == 0) return finish(results);
    if (code == 1) return finish(PortalError{PortalError::Kind::Cancelled, "cancelled"});
    finish(PortalError{PortalError::Kind::Failed, "the portal ended the request (" + std::to_string(code) + ")"});
}

void PortalRequest::finish(PortalAnswer answer) {
    // Only the first answer counts: a Response after abandon(), or abandon() after a Response, is
    // ignored.
    if (answered_) return;
    answered_ = true;
    // Later, not from inside a D-Bus delivery: done may well destroy this request.
    QTimer::singleShot(0, [alive = std::weak_ptr<bool>(alive_), done = std::move(done_), answer = std::move(answer)] {
        const auto flag = alive.lock();
        if (flag && *flag && done) done(answer);
    });
}

}  // namespace ondrava
