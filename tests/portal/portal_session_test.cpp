// The portal plumbing against a stand-in portal: requests answered before their call returns, the answer
// of each step, a dialog closed with its request, sessions closed by either side.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/portal/PortalSession.h"
#include "portal/FakePortalBus.h"
#include "support/WaitFor.h"

namespace ondrava {
namespace {

using test::FakePortalBus;
using test::waitForQt;

// The calls the stand-in saw after the first `from`, as JSON objects.
std::vector<QJsonObject> callsSince(qsizetype from) {
    // Each entry in the FakePortalBus log is a JSON text and is parsed into an object.
    std::vector<QJsonObject> out;
    const QStringList all = FakePortalBus::shared().calls();
    for (qsizetype i = from; i < all.size(); ++i) out.push_back(QJsonDocument::fromJson(all[i].toUtf8()).object());
    return out;
}

bool sawCall(qsizetype from, const QString& name) {
    for (const auto& call : callsSince(from)) {
        if (call.value(QStringLiteral("call")).toString() == name) return true;
    }
    return false;
}

// FakePortalBus::shared() is a single object across tests. SetUp restores the "share" answer that
// earlier tests change, and it records `before` so each test reads only its own calls.
class PortalSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakePortalBus::shared().setStartAnswer(QStringLiteral("share"));
        before = FakePortalBus::shared().calls().size();
    }

    // Runs one step to its answer.
    template <typename Result, typename Step>
    Result await(Step step) {
        // The callback writes into this local. If no answer comes in time, the expectation fails
        // and a default Result is returned.
        std::optional<Result> result;
        step([&result](Result r) { result = std::move(r); });
        EXPECT_TRUE(waitForQt([&result] { return result.has_value(); })) << "no answer";
        return result ? std::move(*result) : Result{};
    }

    std::unique_ptr<PortalSession> openSession(PortalSessionKind kind) {
        auto session = std::make_unique<PortalSession>(FakePortalBus::shared().connection(), kind);
        const auto opened = await<std::optional<PortalError>>([&](auto done) { session->open(done); });
        // The message after << is only evaluated when the expectation fails, and that is exactly
        // when `opened` holds an error to dereference.
        EXPECT_FALSE(opened.has_value()) << opened->message;
        EXPECT_FALSE(session->handle().isEmpty());
        return session;
    }

    qsizetype before = 0;
};

TEST_F(PortalSessionTest, ScreenCastGivesStreamsTokenAndDescriptorAndAsksAsTold) {
    auto session = openSession(PortalSessionKind::ScreenCast);
    PortalSourceOptions sources;
    sources.restoreToken = "kept-token";
    const auto selected = await<std::optional<PortalError>>([&](auto done) { session->selectSources(sources, done); });
    ASSERT_FALSE(selected.has_value()) << selected->message;

    const auto started = await<std::variant<PortalStart, PortalError>>([&](auto done) { session->start(done); });
    ASSERT_TRUE(std::holds_alternative<PortalStart>(started));
    const auto& start = std::get<PortalStart>(started);
    const std::vector<PortalStreamInfo> expected{{42, 0, 0, 640, 480}, {43, 640, 0, 320, 240}};
    EXPECT_EQ(start.streams, expected);
    ASSERT_TRUE(start.restoreToken.has_value());
    // Tokens handed out by FakePortalBus start with "token-".
    EXPECT_THAT(*start.restoreToken, ::testing::StartsWith("token-"));

    const auto remote = await<std::variant<OwnedFd, PortalError>>([&](auto done) { session->openPipeWireRemote(done); });
    ASSERT_TRUE(std::holds_alternative<OwnedFd>(remote));
    EXPECT_TRUE(std::get<OwnedFd>(remote).valid());

    QJsonObject options;
    // The options of the last SelectSources call are the ones kept.
    for (const auto& call : callsSince(before)) {
        if (call.value(QStringLiteral("call")) == QStringLiteral("ScreenCast.SelectSources")) {
            options = call.value(QStringLiteral("options")).toObject();
        }
    }
    // These checks pin the exact values sent to the portal, including the restore token taken from
    // PortalSourceOptions.
    EXPECT_EQ(options.value(QStringLiteral("types")).toInt(), 1);
    EXPECT_EQ(options.value(QStringLiteral("multiple")).toInt(), 1);
    EXPECT_EQ(options.value(QStringLiteral("cursor_mode")).toInt(), 2);
    EXPECT_EQ(options.value(QStringLiteral("persist_mode")).toInt(), 2);
    EXPECT_EQ(options.value(QStringLiteral("restore_token")).toString(), QStringLiteral("kept-token"));

    session->close();
    // The handle is cleared as soon as close returns, while Session.Close reaches the bus later.
    EXPECT_TRUE(session->handle().isEmpty());
    EXPECT_TRUE(waitForQt([this] { return sawCall(before, QStringLiteral("Session.Close")); }));
}

TEST_F(PortalSessionTest, RemoteDesktopSessionTakesDevicesAndSourcesAndStartsOnItsOwnInterface) {
    auto session = openSession(PortalSessionKind::RemoteDesktop);
    const auto devices = await<PortalAnswer>([&](auto done) {
        // SelectDevices goes through the general request with a device-types value of 3, and that
        // same 3 comes back as PortalStart::devices.
        session->request(QLatin1String(PortalSession::remoteDesktopInterface), QStringLiteral("SelectDevices"),
                         {{QStringLiteral("types"), QVariant::fromValue<uint>(3)}}, done);
    });
    EXPECT_TRUE(std::holds_alternative<QVariantMap>(devices));
    PortalSourceOptions sources;
    // With a persist mode of 0, neither persist_mode nor restore_token is sent, even though a
    // token is set.
    sources.persistMode = 0;
    sources.restoreToken = "never-sent";
    ASSERT_FALSE(await<std::optional<PortalError>>([&](auto done) { session->selectSources(sources, done); }));
    const auto started = await<std::variant<PortalStart, PortalError>>([&](auto done) { session->start(done); });
    ASSERT_TRUE(std::holds_alternative<PortalStart>(started));
    EXPECT_EQ(std::get<PortalStart>(started).devices, 3u);
    EXPECT_EQ(std::get<PortalStart>(started).streams.size(), 2u);

    bool startedRemote = false;
    for (const auto& call : callsSince(before)) {
        const QString name = call.value(QStringLiteral("call")).toString();
        startedRemote = startedRemote || name == QStringLiteral("RemoteDesktop.Start");
        // A RemoteDesktop session is started only through RemoteDesktop.Start and never through
        // ScreenCast.Start.
        EXPECT_NE(name, QStringLiteral("ScreenCast.Start"));
        if (name == QStringLiteral("ScreenCast.SelectSources")) {
            const auto options = call.value(QStringLiteral("options")).toObject();
            EXPECT_FALSE(options.contains(QStringLiteral("persist_mode")));
            EXPECT_FALSE(options.contains(QStringLiteral("restore_token")));
        }
    }
    EXPECT_TRUE(startedRemote);
}

TEST_F(PortalSessionTest, CustomerCancellingIsToldApartFromFailure) {
    FakePortalBus::shared().setStartAnswer(QStringLiteral("cancel"));
    auto session = openSession(PortalSessionKind::ScreenCast);
    const auto started = await<std::variant<PortalStart, PortalError>>([&](auto done) { session->start(done); });
    ASSERT_TRUE(std::holds_alternative<PortalError>(started));
    // A Cancel from the dialog gives Kind::Cancelled. This keeps it apart from Kind::Failed, which
    // the unopened session below produces.
    EXPECT_EQ(std::get<PortalError>(started).kind, PortalError::Kind::Cancelled);

    // A session that was never opened (or is closed) fails every step, later, not inside the call.
    PortalSession closed(FakePortalBus::shared().connection(), PortalSessionKind::ScreenCast);
    bool answeredInside = true;
    std::optional<PortalError> failed;
    closed.start([&](std::variant<PortalStart, PortalError> r) {
        if (auto* e = std::get_if<PortalError>(&r)) failed = *e;
    });
    // This is read as soon as start returns; any answer given inside the call would already be
    // here.
    answeredInside = failed.has_value();
    EXPECT_FALSE(answeredInside);
    ASSERT_TRUE(waitForQt([&] { return failed.has_value(); }));
    EXPECT_EQ(failed->kind, PortalError::Kind::Failed);
}

TEST_F(PortalSessionTest, ClosingWhileTheDialogIsUpClosesTheRequestAndNeverAnswers) {
    // With "hold", the Start dialog stays open, so the request is still pending when the session
    // is destroyed.
    FakePortalBus::shared().setStartAnswer(QStringLiteral("hold"));
    auto session = openSession(PortalSessionKind::ScreenCast);
    bool answered = false;
    session->start([&answered](std::variant<PortalStart, PortalError>) { answered = true; });
    ASSERT_TRUE(waitForQt([this] { return sawCall(before, QStringLiteral("ScreenCast.Start")); }));
    // Destroying the session while the request is open sends both Request.Close and Session.Close,
    // and the start callback is never called.
    session.reset();
    EXPECT_TRUE(waitForQt([this] {
        return sawCall(before, QStringLiteral("Request.Close")) && sawCall(before, QStringLiteral("Session.Close"));
    }));
    EXPECT_FALSE(answered);
}

TEST_F(PortalSessionTest, PortalEndingTheSessionIsReportedOnce) {
    auto session = openSession(PortalSessionKind::ScreenCast);
    int closedByPortal = 0;
    session->setOnClosed([&closedByPortal] { ++closedByPortal; });
    FakePortalBus::shared().endSessions();
    ASSERT_TRUE(waitForQt([&] { return closedByPortal > 0; }));
    EXPECT_TRUE(session->handle().isEmpty());
    // A second end from the portal, after a local close, must not call onClosed again, even once
    // pending events have been processed.
    session->close();
    FakePortalBus::shared().endSessions();
    QCoreApplication::processEvents();
    EXPECT_EQ(closedByPortal, 1);
}

}  // namespace
}  // namespace ondrava

int main(int argc, char** argv) {
    // The application object is created before any test, so Qt objects and event processing have
    // it throughout the run.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
