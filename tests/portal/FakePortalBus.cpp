/*
 * Runs a private D-Bus session bus with a Python portal script on it, so tests never touch the
 * user's desktop bus. The constructor starts dbus-daemon and reads the bus address from its first
 * output line, then opens a named Qt connection to that bus. It then launches the script with that
 * address in its environment and waits until the script owns the desktop portal's well-known name.
 * setStartAnswer, calls and endSessions are all blocking method calls, sent through control to the
 * script's own control interface on the portal object. One instance lives in a function-local
 * static, so it is built on the first shared() call and torn down at program exit.
 */
#include "portal/FakePortalBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include "support/WaitFor.h"

namespace ondrava::test {

FakePortalBus& FakePortalBus::shared() {
    static FakePortalBus bus;
    return bus;
}

FakePortalBus::FakePortalBus() {
    // --nofork keeps the daemon as this QProcess's child so kill reaches it, and --print-address=1
    // writes the address to stdout, which readLine reads.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    const bool printed = waitFor([this] {
        // Each check blocks up to 50 ms for output and succeeds only once a whole line is in.
        daemon_.waitForReadyRead(50);
        return daemon_.canReadLine();
    });
    EXPECT_TRUE(printed) << "dbus-daemon gave no address";
    // trimmed removes the trailing newline so the address can be used as it stands.
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // The connection is registered under this name, and connection() looks it up by the same name,
    // so control calls depend on this having run.
    QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("ondrava-fake-portal"));
    EXPECT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script inherits this environment, so it joins the private bus rather than the session
    // bus of the user running the tests.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    portal_.setProcessEnvironment(environment);
    // The script's stderr goes straight to the test output, while its stdout stays in the
    // QProcess.
    portal_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    portal_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ONDRAVA_FAKE_PORTAL)});
    const bool owned = waitForQt([&bus] {
        return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")).value();
    });
    // A failure here is recorded, but construction goes on, so later calls run against whatever
    // did start.
    EXPECT_TRUE(owned) << "the stand-in portal never took its name";
}

FakePortalBus::~FakePortalBus() {
    // The portal script is stopped before the bus it is on, and each stop waits at most 5 s.
    portal_.kill();
    portal_.waitForFinished(5000);
    daemon_.kill();
    daemon_.waitForFinished(5000);
}

QDBusMessage FakePortalBus::control(const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                          QStringLiteral("/org/freedesktop/portal/desktop"),
                                                          QStringLiteral("org.ondrava.FakePortal"), method);
    message.setArguments(arguments);
    return connection().call(message);
}

void FakePortalBus::setStartAnswer(const QString& mode) { control(QStringLiteral("SetStartAnswer"), {mode}); }

QStringList FakePortalBus::calls() {
    const QDBusMessage reply = control(QStringLiteral("Calls"));
    // A reply with no arguments, such as an error reply, gives an empty list instead of reading
    // front() of an empty list.
    return reply.arguments().isEmpty() ? QStringList() : reply.arguments().front().toStringList();
}

void FakePortalBus::endSessions() { control(QStringLiteral("EndSessions")); }

}  // namespace ondrava::test
