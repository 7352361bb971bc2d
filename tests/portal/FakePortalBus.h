// A private D-Bus session bus with the stand-in portal (fake_portal.py) on it, for one test binary: started
// once, stopped at exit. Test thread only; needs a QCoreApplication.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace ondrava::test {

class FakePortalBus {
public:
    // Starts the bus and the stand-in and waits until it owns the portal's name; fails the test otherwise.
    static FakePortalBus& shared();

    QDBusConnection connection() const { return QDBusConnection(QStringLiteral("ondrava-fake-portal")); }
    // "share" (the default), "cancel", or "hold" (no answer until the request is closed).
    void setStartAnswer(const QString& mode);
    // Every call the stand-in saw, oldest first, one JSON object each.
    QStringList calls();
    // The portal ends every open session, as the customer stopping the share from the desktop would.
    void endSessions();

    ~FakePortalBus();

private:
    FakePortalBus();
    QDBusMessage control(const QString& method, const QVariantList& arguments = {});

    QProcess daemon_;
    QProcess portal_;
    QString address_;
};

}  // namespace ondrava::test
