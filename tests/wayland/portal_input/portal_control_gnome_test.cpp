// Control through the RemoteDesktop portal on a real GNOME desktop: the customer's answer to the dialog, then
// what Wayland-native windows get from the event poster: a click at the right pixel of the second monitor,
// Vietnamese and emoji whole, nothing left held once control ends, and no session left behind; and the real
// agent asked for control during a share: the capture moves onto the control session and "granted" follows, a
// second request while that session runs needs no dialog, the customer's Cancel declines by the system and
// the share goes on, SIGTERM leaves no session.
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QJsonDocument>
#include <QJsonObject>

#include <signal.h>

#include <gtest/gtest.h>

#include "agent_core/control/TypingChunks.h"
#include "e2e/DevServerProcess.h"
#include "e2e/StaffMember.h"
#include "app/base/QtMainQueue.h"
#include "app/control/IdleButtonRelease.h"
#include "platform/portal/PortalEventPoster.h"
#include "platform/portal/PortalPermissions.h"
#include "platform/portal/PortalSessionInput.h"
#include "support/Artifacts.h"
#include "support/WaitFor.h"
#include "support/wayland/GnomeSession.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

std::vector<QJsonObject> jsonLines(const std::filesystem::path& file) {
    std::vector<QJsonObject> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        if (doc.isObject()) out.push_back(doc.object());
    }
    return out;
}

class PortalControlGnomeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "portal_input_gnome_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        desktop = new GnomeSession();
    }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(desktop->ready());
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            desktop->environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("gnome-test-bus")));
        ASSERT_TRUE(bus->isConnected());
        permissions = PortalPermissions::create(queue, *bus, {});
        permissions->setControl({input, [this](std::shared_ptr<PortalShare> granted) { share = std::move(granted); }});
    }
    void TearDown() override {
        share.reset();
        permissions.reset();
        waitForQt([] { return false; }, 200ms);
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("gnome-test-bus"));
    }

    // Asks for control and, when the dialog shows, answers it as the customer; the desktop's answer.
    std::optional<ControlRights> ask(DialogAnswer answer, const std::string& artefact) {
        std::optional<ControlRights> rights;
        withdraw = permissions->requestControl([&rights](ControlRights r) { rights = r; });
        // The request's steps up to the dialog need this process's event loop.
        EXPECT_TRUE(waitForQtPaced([&] { return rights.has_value() || desktop->dialogShowing(); }, 30s)) << "no dialog";
        EXPECT_TRUE(desktop->answerDialog(answer, 30s, artefact));
        waitForQt([&] { return rights.has_value(); }, 30s);
        return rights;
    }
    bool sessionsGone() const { return desktop->portalSessions().empty() && desktop->mutterSessions().empty(); }

    static GnomeSession* desktop;
    std::unique_ptr<QDBusConnection> bus;
    std::shared_ptr<QtMainQueue> queue = std::make_shared<QtMainQueue>();
    std::shared_ptr<PortalSessionInput> input = std::make_shared<PortalSessionInput>();
    std::shared_ptr<PortalPermissions> permissions;
    std::shared_ptr<PortalShare> share;
    Permissions::Withdraw withdraw;
};

GnomeSession* PortalControlGnomeTest::desktop = nullptr;

TEST_F(PortalControlGnomeTest, ClicksAndTypingReachTheWindowOnTheSecondMonitorAndNothingStaysHeld) {
    const auto monitors = desktop->monitors();
    ASSERT_EQ(monitors.size(), 2u);
    const auto log = desktop->logsDir() / "portal-control-probe.json";
    const pid_t probe = desktop->start({"/usr/bin/python3", ONDRAVA_GTK_PROBE, "--log", QString::fromStdString(log.string()),
                                        "--colour", "#1565c0", "--monitor", "1"},
                                       "portal-control-probe.log");
    ASSERT_GT(probe, 0);
    const auto seen = [&](const std::function<bool(const QJsonObject&)>& match) {
        for (const auto& e : jsonLines(log)) {
            if (match(e)) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return seen([](const auto& e) { return e["event"] == "shown"; }); }, 30s));
    // A Qt one, with its field, on the first monitor.
    const auto qtLog = desktop->logsDir() / "portal-control-qt-probe.json";
    const QString first = QString::fromStdString(monitors[0].connector);
    const pid_t qtProbe = desktop->start({ONDRAVA_WAYLAND_PROBE, "--log", QString::fromStdString(qtLog.string()), "--paint",
                                          first + "=#2e7d32", "--field", first},
                                         "portal-control-qt-probe.log");
    ASSERT_GT(qtProbe, 0);
    ASSERT_TRUE(waitFor([&] { return !jsonLines(qtLog).empty(); }, 30s)) << "the Qt window shows";

    EXPECT_EQ(ask(DialogAnswer::shareWithControl, "portal-control-dialog"), ControlRights::grantedOnNewStreams);
    ASSERT_TRUE(share);
    EXPECT_EQ(share->streams.size(), 2u) << "both monitors for the capture to move onto";
    ASSERT_NE(input->session(), 0u);
    ASSERT_EQ(input->streams().size(), 2u);
    std::optional<ControlRights> again;
    permissions->requestControl([&again](ControlRights r) { again = r; });
    EXPECT_EQ(again, ControlRights::granted) << "the running session takes input without a second dialog";

    auto poster = std::make_unique<PortalEventPoster>(queue, input);
    const double secondX = monitors[1].geometry.x();
    const auto click = [&](double x, double y) {
        poster->post(MouseEvent{MouseEventKind::leftMouseDown, {secondX + x, y}, leftButton, 1});
        poster->post(MouseEvent{MouseEventKind::leftMouseUp, {secondX + x, y}, leftButton, std::nullopt});
    };
    const auto pressedAt = [&](const char* kind, double x, double y) {
        return seen([&](const auto& e) {
            return e["event"] == kind && e["button"] == "left" && std::abs(e["x"].toDouble() - x) < 1.5 &&
                   std::abs(e["y"].toDouble() - y) < 1.5;
        });
    };

    click(600, 400);
    EXPECT_TRUE(waitForQt([&] { return pressedAt("press", 600, 400) && pressedAt("release", 600, 400); }, 10s));

    click(280, 64);
    const std::string typed = "Xin chào 👋 Tiếng Việt";
    for (const auto& chunk : typingChunks(typed, 20)) poster->post(KeyEvent{0, true, 0, chunk});
    EXPECT_TRUE(waitForQt([&] { return seen([&](const auto& e) { return e["text"] == QString::fromStdString(typed); }); },
                          20s))
        << "the GTK field's text, whole";

    // The Qt field takes what the layout types (it knows no hex entry).
    poster->post(MouseEvent{MouseEventKind::leftMouseDown, {280, 64}, leftButton, 1});
    poster->post(MouseEvent{MouseEventKind::leftMouseUp, {280, 64}, leftButton, std::nullopt});
    const std::string ascii = "Hello, Qt 123!";
    poster->post(KeyEvent{0, true, 0, std::u16string(ascii.begin(), ascii.end())});
    EXPECT_TRUE(waitForQt(
        [&] {
            for (const auto& e : jsonLines(qtLog)) {
                if (e["event"] == "text" && e["text"] == QString::fromStdString(ascii)) return true;
            }
            return false;
        },
        20s))
        << "the Qt field's text";

    // The customer's own click on another window gets through a button the staff member holds still: the
    // button is let go.
    {
        IdleButtonRelease guarded(std::shared_ptr<EventPoster>(poster.get(), [](EventPoster*) {}), queue);
        guarded.post(MouseEvent{MouseEventKind::leftMouseDown, {secondX + 800, 600}, leftButton, 1});
        ASSERT_TRUE(waitForQt([&] { return pressedAt("press", 800, 600); }, 10s));
        const auto qtPressed = [&] {
            for (const auto& e : jsonLines(qtLog)) {
                if (e["event"] == "press" && std::abs(e["x"].toDouble() - 300) < 1.5 &&
                    std::abs(e["y"].toDouble() - 600) < 1.5) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(waitForQtPaced(
            [&] {
                desktop->click(monitors[0].connector, {300, 600});
                return qtPressed();
            },
            15s))
            << "the customer's click reaches the window under it";
        // Wherever the pointer is when it comes up.
        const auto events = jsonLines(log);
        const auto held = std::find_if(events.begin(), events.end(), [](const auto& e) {
            return e["event"] == "press" && std::abs(e["x"].toDouble() - 800) < 1.5 && std::abs(e["y"].toDouble() - 600) < 1.5;
        });
        EXPECT_TRUE(std::any_of(held, events.end(), [](const auto& e) { return e["event"] == "release"; }))
            << "the held button came up";
    }

    // A button the staff member holds comes up when control ends.
    poster->post(MouseEvent{MouseEventKind::leftMouseDown, {secondX + 700, 500}, leftButton, 1});
    ASSERT_TRUE(waitForQt([&] { return pressedAt("press", 700, 500); }, 10s));
    poster->releaseAll();
    EXPECT_TRUE(waitForQt([&] { return pressedAt("release", 700, 500); }, 10s));

    // Once the capture lets go of the share, the session ends, and the desktop's sharing with it.
    share.reset();
    EXPECT_EQ(input->session(), 0u);
    EXPECT_TRUE(waitForQtPaced([&] { return sessionsGone(); }, 15s));
    kill(probe, SIGTERM);
    kill(qtProbe, SIGTERM);
}

TEST_F(PortalControlGnomeTest, ClosingTheDialogOrKeepingInputOffDeclinesAndLeavesNoSession) {
    for (const auto answer : {DialogAnswer::share, DialogAnswer::cancel}) {
        SCOPED_TRACE(static_cast<int>(answer));
        EXPECT_EQ(ask(answer, "portal-control-refused-" + std::to_string(static_cast<int>(answer))),
                  ControlRights::declined);
        EXPECT_FALSE(share);
        EXPECT_EQ(input->session(), 0u);
        // Mutter keeps a refused session unstarted (nothing shares) until the portal's backend ends.
        EXPECT_TRUE(waitForQtPaced([&] { return desktop->portalSessions().empty(); }, 15s)) << "no session left open";
        EXPECT_FALSE(desktop->dialogShowing());
    }
}

TEST_F(PortalControlGnomeTest, AWithdrawnRequestTakesItsDialogAwayAndIsNeverAnswered) {
    std::optional<ControlRights> rights;
    withdraw = permissions->requestControl([&rights](ControlRights r) { rights = r; });
    ASSERT_TRUE(waitForQtPaced([&] { return desktop->dialogShowing(); }, 30s));
    withdraw();
    EXPECT_TRUE(waitForQtPaced([&] { return !desktop->dialogShowing() && desktop->portalSessions().empty(); }, 15s));
    EXPECT_FALSE(rights);
}


// "state" or "state by" of each message of a type the agent sent.
std::vector<std::string> states(const StaffMember& staff, const std::string& type) {
    std::vector<std::string> out;
    for (const auto& m : staff.received(type)) {
        std::string line = m.string("state").value_or("?");
        if (const auto by = m.string("by")) line += " " + *by;
        out.push_back(line);
    }
    return out;
}

TEST_F(PortalControlGnomeTest, TheAgentMovesItsShareOntoTheControlSessionAndHearsTheCustomersCancel) {
    DevServerProcess server;
    ASSERT_TRUE(server.running());
    const auto made = server.post("/control/sessions", "{}");
    ASSERT_TRUE(made.body);
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("SUPPORT_API_BASE"), QString::fromStdString(server.apiBase()));
    const pid_t agent = desktop->start({ONDRAVA_APP, QString::fromStdString(made.body->string("inviteLink").value_or(""))},
                                       "agent.log", extra);
    ASSERT_GT(agent, 0);
    std::int64_t agentId = 0;
    ASSERT_TRUE(waitForQt(
        [&] {
            const auto agents = server.get("/control/agents");
            const auto list = agents.body ? agents.body->array("agents") : std::nullopt;
            if (list && !list->empty()) agentId = (*list)[0].asObject()->integer("agentId").value_or(0);
            return agentId != 0;
        },
        30s));
    const StaffMember staff(server, agentId);
    ASSERT_TRUE(waitForQt([&] { return !staff.received("ready").empty(); }, 30s));

    staff.send(R"({"type":"screenStart","monitor":1,"viewer":"Lan"})");
    ASSERT_TRUE(desktop->answerDialog(DialogAnswer::share, 30s));
    ASSERT_TRUE(waitForQt([&] { return staff.frames() > 0; }, 30s));

    // The customer allows remote interaction in the second dialog; frames come from the new session.
    staff.send(R"({"type":"controlRequest","viewer":"Hà"})");
    ASSERT_TRUE(desktop->answerDialog(DialogAnswer::shareWithControl, 30s, "agent-control-dialog"));
    const auto framesBefore = staff.frames();
    ASSERT_TRUE(waitForQt([&] { return states(staff, "controlState") == std::vector<std::string>{"granted"}; }, 20s))
        << ::testing::PrintToString(states(staff, "controlState"));
    EXPECT_TRUE(waitForQt([&] { return staff.frames() > framesBefore; }, 20s));
    EXPECT_EQ(states(staff, "screenState").back(), "sharing");
    if (const auto shot = desktop->screenshot(desktop->monitors()[1].connector)) {
        saveArtifact(*shot, "agent-control-second-monitor.png");
    }

    // Released and asked again: the session still runs, so no dialog; then it ends with the share, and the
    // next request's dialog is cancelled by the customer.
    staff.send(R"({"type":"controlRelease"})");
    staff.send(R"({"type":"controlRequest","viewer":"Hà"})");
    EXPECT_TRUE(waitForQt([&] { return states(staff, "controlState").size() == 3; }, 20s));
    EXPECT_EQ(states(staff, "controlState"), (std::vector<std::string>{"granted", "revoked operator", "granted"}));
    staff.send(R"({"type":"screenStop"})");
    EXPECT_TRUE(waitForQtPaced([&] { return desktop->portalSessions().empty(); }, 20s));
    staff.send(R"({"type":"screenStart","monitor":1,"viewer":"Lan"})");
    ASSERT_TRUE(waitForQt([&] { return states(staff, "screenState").back() == "sharing"; }, 30s));
    staff.send(R"({"type":"controlRequest","viewer":"Hà"})");
    ASSERT_TRUE(desktop->answerDialog(DialogAnswer::cancel, 30s));
    EXPECT_TRUE(waitForQt([&] { return states(staff, "controlState").size() == 4; }, 20s));
    EXPECT_EQ(states(staff, "controlState").back(), "declined system");
    EXPECT_EQ(states(staff, "screenState").back(), "sharing") << "the share goes on";

    kill(agent, SIGTERM);
    EXPECT_TRUE(waitForQtPaced([&] { return desktop->portalSessions().empty(); }, 20s));
}

}  // namespace
}  // namespace ondrava::test
