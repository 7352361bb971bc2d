// One call of an xdg-desktop-portal method that answers through a Request object. Main thread only: the
// Response signal is subscribed before the call goes out (so an answer that comes at once is not missed),
// and done runs once, later on the main thread, however long the customer keeps the portal's dialog open;
// nothing blocks meanwhile. Destroying the request before its answer closes it on the portal's side (the
// dialog goes away) and done never runs.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace ondrava {

struct PortalError {
    enum class Kind {
        Cancelled,  // the customer dismissed the dialog
        Failed,     // the portal refused, is missing or went away
    };
    Kind kind = Kind::Failed;
    std::string message;  // for the log; names no token
};

using PortalAnswer = std::variant<QVariantMap, PortalError>;

class PortalRequest final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(PortalAnswer)>;

    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* objectPath = "/org/freedesktop/portal/desktop";

    // Calls `method` of `interface` on the portal object with `arguments` followed by `options`, to which
    // a fresh handle_token is added.
    static std::unique_ptr<PortalRequest> call(const QDBusConnection& bus, const QString& interface,
                                               const QString& method, const QVariantList& arguments,
                                               QVariantMap options, Done done);
    ~PortalRequest() override;

    // Answers with `error` unless the portal has answered already: for a request the portal will never
    // answer (its session was closed meanwhile).
    void abandon(PortalError error) { finish(std::move(error)); }

    // A token that names one request or session of this connection; random, so that no other client of the
    // bus can guess the object path it names.
    static QString freshToken(const char* prefix);
    // Where the portal puts a request of this connection made with `token`.
    static QString requestPath(const QDBusConnection& bus, const QString& token);

private slots:
    void response(uint code, const QVariantMap& results);

private:
    PortalRequest(const QDBusConnection& bus, Done done);
    void listen(const QString& path);
    void finish(PortalAnswer answer);

    QDBusConnection bus_;
    Done done_;
    QString path_;
    bool answered_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ondrava
