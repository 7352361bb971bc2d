// The portal capture on a headless GNOME desktop: the first share asks the customer through the system's
// dialog, every granted monitor streams what it shows, our own windows are painted out, the grant is
// remembered for the next share, and a refusal is told apart from a failure.
#include <sys/stat.h>

#include <QApplication>
#include <QDBusConnection>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "app/base/QtMainQueue.h"
#include "app/screen/CaptureThread.h"
#include "platform/portal/OwnWindowFill.h"
#include "platform/portal/PortalCaptureBackend.h"
#include "platform/portal/PortalPermissions.h"
#include "e2e/DevServerProcess.h"
#include "e2e/StaffMember.h"
#include "support/Artifacts.h"
#include "support/WaitFor.h"
#include "support/wayland/GnomeSession.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;
using test::DialogAnswer;
using test::GnomeSession;
using test::waitFor;
using test::waitForQt;

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 12 && std::abs(qGreen(a) - qGreen(b)) < 12 && std::abs(qBlue(a) - qBlue(b)) < 12;
}

// The colours the desktop's own (Wayland-native) windows show, one per monitor, and ours on Xwayland.
const QRgb monitorColours[] = {qRgb(0xc6, 0x28, 0x28), qRgb(0x15, 0x65, 0xc0)};
const QRgb ownWindowColour = qRgb(0x2e, 0xd0, 0x32);
const QRect ownWindowRect(200, 150, 320, 200);
// Our click-through window (as the annotation overlay is): what it draws stays in the frames.
const QRgb clickThroughColour = qRgb(0xf9, 0xa8, 0x25);
const QRect clickThroughRect(760, 300, 240, 160);
const QRgb recolouredClickThrough = qRgb(0x6a, 0x1b, 0x9a);

void recolour(QWidget* window, QRgb colour) {
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(colour));
    window->setPalette(palette);
    window->update();
}

// The answer of one content() call.
struct Content {
    std::optional<ShareableContent> content;
    std::optional<CaptureError> error;
};

class PortalCaptureGnomeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop = new GnomeSession();
        if (!desktop->ready()) return;
        const auto env = desktop->environment();
        for (const char* name : {"DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"}) {
            qputenv(name, env.value(QString::fromLatin1(name)).toLocal8Bit());
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "portal_capture_tests";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        bus = new QDBusConnection(QDBusConnection::connectToBus(env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                                                                QStringLiteral("gnome-session-bus")));
        for (int i = 0; i < 2; ++i) {
            const auto log = desktop->logsDir() / ("probe-" + std::to_string(i) + ".json");
            desktop->start({"/usr/bin/python3", ONDRAVA_GTK_PROBE, "--log", QString::fromStdString(log.string()),
                            "--colour", QColor(monitorColours[i]).name(), "--monitor", QString::number(i)},
                           "probe-" + std::to_string(i) + ".log");
            shown &= waitFor(
                [&log] {
                    std::ifstream in(log);
                    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    return text.find("\"shown\"") != std::string::npos;
                },
                30s);
        }
        // One of our windows, on Xwayland as every window of the agent is.
        ownWindow = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
        ownWindow->setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(ownWindowColour));
        ownWindow->setPalette(palette);
        ownWindow->setGeometry(ownWindowRect);
        ownWindow->show();
        clickThrough = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput);
        clickThrough->setAutoFillBackground(true);
        palette.setColor(QPalette::Window, QColor(clickThroughColour));
        clickThrough->setPalette(palette);
        clickThrough->setGeometry(clickThroughRect);
        clickThrough->show();
    }
    static void TearDownTestSuite() {
        delete ownWindow;
        delete clickThrough;
        delete bus;
        delete desktop;
        delete application;
        desktop = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(desktop->ready());
        ASSERT_TRUE(shown) << "the desktop's windows never showed";
    }

    std::shared_ptr<PortalCaptureBackend> backend(const std::filesystem::path& settings, int* dialogsAnnounced) {
        PortalCaptureBackend::Hooks hooks;
        hooks.beforeDialog = [dialogsAnnounced] { ++*dialogsAnnounced; };
        return PortalCaptureBackend::create(mainQueue, captureQueue, *bus, PortalRestoreToken(settings.string()),
                                            std::move(hooks), desktop->xDisplay());
    }

    static Content content(PortalCaptureBackend& source, std::optional<DialogAnswer> answer) {
        auto result = std::make_shared<std::optional<Content>>();
        auto lock = std::make_shared<std::mutex>();
        source.content([result, lock](std::optional<ShareableContent> c, std::optional<CaptureError> e) {
            std::lock_guard guard(*lock);
            *result = Content{std::move(c), std::move(e)};
        });
        const auto answered = [&] {
            std::lock_guard guard(*lock);
            return result->has_value();
        };
        if (answer) {
            // The dialog is answered from the test thread, which pumps no Qt events meanwhile: the request is
            // in flight by then.
            waitForQt([] { return desktop->dialogShowing(); }, 30s);
            EXPECT_TRUE(desktop->answerDialog(*answer, 30s, "portal-capture-dialog"));
        }
        EXPECT_TRUE(waitForQt(answered, 60s)) << "content() never answered";
        std::lock_guard guard(*lock);
        return result->value_or(Content{});
    }

    // Starts a stream of `display` and waits for a frame matching `accept`; the last frame seen.
    // A step within one stream: done, then wait for a frame that `accept` takes.
    struct Then {
        std::function<void()> act;
        std::function<bool(const QImage&)> accept;
        std::string artefact;
    };

    static QImage frameOf(PortalCaptureBackend& source, std::uint32_t displayId, const StreamConfiguration& configuration,
                          const std::function<bool(const QImage&)>& accept, const std::string& artefact,
                          const std::optional<Then>& then = std::nullopt) {
        auto latest = std::make_shared<std::pair<std::mutex, QImage>>();
        StreamOutput output;
        output.onFrame = [latest](const CaptureStream&, const CapturedImage& image) {
            QImage copy(image.pixels, static_cast<int>(image.width), static_cast<int>(image.height),
                        static_cast<int>(image.stride), QImage::Format_RGB32);
            std::lock_guard guard(latest->first);
            latest->second = copy.copy();
        };
        auto made = source.makeStream({displayId, {}}, configuration, std::move(output));
        EXPECT_TRUE(std::holds_alternative<std::shared_ptr<CaptureStream>>(made));
        if (!std::holds_alternative<std::shared_ptr<CaptureStream>>(made)) return {};
        auto stream = std::get<std::shared_ptr<CaptureStream>>(made);
        std::optional<std::optional<CaptureError>> started;
        std::mutex startLock;
        stream->startCapture([&](std::optional<CaptureError> e) {
            std::lock_guard guard(startLock);
            started = e;
        });
        QImage seen;
        const auto waitFor = [&](const std::function<bool(const QImage&)>& wanted) {
            return waitForQt(
                [&] {
                    std::lock_guard guard(latest->first);
                    seen = latest->second;
                    return !seen.isNull() && wanted(seen);
                },
                30s);
        };
        bool matched = waitFor(accept);
        if (matched && then) {
            test::saveArtifact(seen, artefact);
            then->act();
            matched = waitFor(then->accept);
            if (!seen.isNull()) test::saveArtifact(seen, then->artefact);
        }
        stream->stopCapture();
        {
            std::lock_guard guard(startLock);
            EXPECT_TRUE(started.has_value() && !started->has_value());
        }
        if (!seen.isNull() && !then) test::saveArtifact(seen, artefact);
        EXPECT_TRUE(matched) << "no frame of display " << displayId << " showed what was expected";
        return seen;
    }

    static inline GnomeSession* desktop = nullptr;
    static inline QApplication* application = nullptr;
    static inline QDBusConnection* bus = nullptr;
    static inline QWidget* ownWindow = nullptr;
    static inline QWidget* clickThrough = nullptr;
    static inline bool shown = true;
    std::shared_ptr<QtMainQueue> mainQueue = std::make_shared<QtMainQueue>();
    std::shared_ptr<CaptureThread> captureQueue = std::make_shared<CaptureThread>();
};

TEST_F(PortalCaptureGnomeTest, FirstShareAsksEveryMonitorStreamsOurWindowIsPaintedOutAndTheGrantIsRemembered) {
    const auto settings = test::artifactsDir() / "portal-capture-settings.ini";
    std::filesystem::remove(settings);
    int announced = 0;
    auto source = backend(settings, &announced);
    const Content first = content(*source, DialogAnswer::share);
    EXPECT_EQ(announced, 1);
    ASSERT_TRUE(first.content.has_value()) << (first.error ? first.error->description : "");

    // Both monitors, where mutter lays them out, named from Xwayland's RandR; the main one is the primary.
    const auto& displays = first.content->displays;
    ASSERT_EQ(displays.size(), 2u);
    const auto monitors = desktop->monitors();
    ASSERT_EQ(monitors.size(), 2u);
    for (const auto& monitor : monitors) {
        const QRect g = monitor.geometry;
        const GlobalRect bounds{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
        const auto display = std::find_if(displays.begin(), displays.end(),
                                          [&](const CaptureDisplayInfo& d) { return d.bounds == bounds; });
        ASSERT_NE(display, displays.end()) << monitor.connector << " is not among the displays";
        EXPECT_LT(display->id, unnamedPortalDisplayId);
        EXPECT_EQ(first.content->mainDisplayId == display->id, monitor.primary) << monitor.connector;
    }

    // Each monitor's frames show its own window's colour (the probe on monitor N is placed by mutter's
    // order, left to right here), scaled to the configured size; on the first, our window is a flat grey
    // while our click-through one shows as it is.
    for (const auto& display : displays) {
        const bool left = display.bounds.x == 0;
        StreamConfiguration configuration;
        configuration.width = display.width / 2;
        configuration.height = display.height / 2;
        configuration.minimumFrameInterval = FrameInterval(120);
        const QRgb colour = monitorColours[left ? 0 : 1];
        const QPoint ownCentre = ownWindowRect.center() / 2;
        const QPoint clickThroughCentre = clickThroughRect.center() / 2;
        const QRgb grey = qRgb(ownWindowGrey, ownWindowGrey, ownWindowGrey);
        const auto shows = [&](const QImage& image) {
            return image.size() == QSize(int(configuration.width), int(configuration.height)) &&
                   near(image.pixel(image.width() - 40, image.height() - 40), colour) &&
                   (!left || (near(image.pixel(ownCentre), grey) && near(image.pixel(clickThroughCentre), clickThroughColour)));
        };
        // Our window moved and a small area of the screen changed: where it was shows the desktop again,
        // where it is now is grey, and the small area shows its new colour.
        const QRect moved = ownWindowRect.translated(0, 400);
        const auto showsMoved = [&](const QImage& image) {
            return near(image.pixel(ownCentre), colour) && near(image.pixel(moved.center() / 2), grey) &&
                   near(image.pixel(clickThroughCentre), recolouredClickThrough);
        };
        const Then move{[&] {
                            ownWindow->move(moved.topLeft());
                            recolour(clickThrough, recolouredClickThrough);
                        },
                        showsMoved, "portal-capture-left-monitor-moved.png"};
        const QImage frame = frameOf(*source, display.id, configuration, shows,
                                     std::string("portal-capture-") + (left ? "left" : "right") + "-monitor.png",
                                     left ? std::optional<Then>(move) : std::nullopt);
        if (left && !frame.isNull()) {
            EXPECT_FALSE(near(frame.pixel(ownCentre + QPoint(0, 200)), ownWindowColour));
            // The picture built up from the changes is the one a fresh stream starts with, pixel for pixel.
            const QImage fresh = frameOf(*source, display.id, configuration, showsMoved,
                                         "portal-capture-left-monitor-fresh.png");
            ASSERT_EQ(fresh.size(), frame.size());
            int differing = 0;
            for (int y = 0; y < frame.height(); ++y) {
                for (int x = 0; x < frame.width(); ++x) differing += !near(frame.pixel(x, y), fresh.pixel(x, y));
            }
            EXPECT_EQ(differing, 0) << "pixels where the changed picture and a fresh one disagree";
        }
        if (left) {
            ownWindow->move(ownWindowRect.topLeft());
            recolour(clickThrough, clickThroughColour);
        }
    }

    // The token went into the settings, which only the user may read.
    struct stat info {};
    ASSERT_EQ(stat(settings.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(settings);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(PortalRestoreToken::key), std::string::npos);

    // With no stream left the session closes, and the desktop stops showing that it shares.
    EXPECT_TRUE(waitForQt([&] { return desktop->portalSessions().empty(); }, 20s));

    // The next share, by a backend of a later run, needs no dialog.
    int announcedAgain = 0;
    auto later = backend(settings, &announcedAgain);
    const Content second = content(*later, std::nullopt);
    EXPECT_FALSE(desktop->dialogShowing());
    EXPECT_EQ(announcedAgain, 0);
    ASSERT_TRUE(second.content.has_value()) << (second.error ? second.error->description : "");
    EXPECT_EQ(second.content->displays.size(), 2u);
    // Nobody streamed from it (the staff member may have stopped meanwhile): it does not stay open.
    EXPECT_TRUE(waitForQt([&] { return desktop->portalSessions().empty(); }, 20s));
}

TEST_F(PortalCaptureGnomeTest, CancelInTheDialogIsARefusal) {
    const auto settings = test::artifactsDir() / "portal-capture-cancel.ini";
    std::filesystem::remove(settings);
    int announced = 0;
    auto source = backend(settings, &announced);
    const Content refused = content(*source, DialogAnswer::cancel);
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(refused.content.has_value());
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->domain, captureRefusedDomain);
    EXPECT_TRUE(waitForQt([&] { return desktop->portalSessions().empty(); }, 20s));
}

TEST_F(PortalCaptureGnomeTest, PermissionsSeeThePortalsAndOpenSettingsAsksAgainAndRemembers) {
    const auto settings = test::artifactsDir() / "portal-capture-ask-again.ini";
    std::filesystem::remove(settings);
    int announced = 0;
    auto source = backend(settings, &announced);
    AgentLog log;
    auto permissions = PortalPermissions::create(mainQueue, *bus, [weak = std::weak_ptr(source)] {
        if (auto capture = weak.lock()) capture->askAgain();
    }, &log);
    EXPECT_TRUE(permissions->screenCaptureGranted());
    EXPECT_TRUE(permissions->accessibilityTrusted(false));

    // "Mở cài đặt": the system's dialog, answered; the grant is kept and the session it needed closes.
    permissions->requestScreenCapture();
    ASSERT_TRUE(waitForQt([] { return desktop->dialogShowing(); }, 30s));
    EXPECT_EQ(announced, 1);
    ASSERT_TRUE(desktop->answerDialog(DialogAnswer::share, 30s));
    EXPECT_TRUE(waitForQt([&] { return PortalRestoreToken(settings.string()).load().has_value(); }, 20s));
    EXPECT_TRUE(waitForQt([] { return desktop->portalSessions().empty(); }, 20s));
    EXPECT_TRUE(log.allLines().empty()) << log.allLines();

    // The next share needs no dialog.
    const Content later = content(*source, std::nullopt);
    ASSERT_TRUE(later.content.has_value());
    EXPECT_EQ(announced, 1);
}

// What the staff side of a real agent on this desktop saw of its screen states: "state" or "state by reason".
std::vector<std::string> screenStates(const test::StaffMember& staff) {
    std::vector<std::string> out;
    for (const auto& m : staff.received("screenState")) {
        std::string line = m.string("state").value_or("?");
        if (const auto by = m.string("by")) line += " " + *by;
        if (const auto reason = m.string("reason")) line += " " + *reason;
        out.push_back(line);
    }
    return out;
}

TEST_F(PortalCaptureGnomeTest, TheAgentTakesRefusalsAndLateAnswersAndLeavesNoSessionOpen) {
    test::DevServerProcess server;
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
    const test::StaffMember staff(server, agentId);
    ASSERT_TRUE(waitForQt([&] { return !staff.received("ready").empty(); }, 30s));
    const auto statesAre = [&](std::vector<std::string> expected) {
        return waitForQt([&] { return screenStates(staff) == expected; }, 20s);
    };

    // The customer cancels the system's dialog: declined by the system for want of the right, as where the
    // screen cannot be recorded at all.
    staff.send(R"({"type":"screenStart","monitor":0,"viewer":"Lan"})");
    ASSERT_TRUE(desktop->answerDialog(DialogAnswer::cancel, 30s));
    EXPECT_TRUE(statesAre({"declined system permission"})) << ::testing::PrintToString(screenStates(staff));

    // The staff member stops while the dialog is up, and the customer shares after: nothing is shared, and
    // the portal's session does not stay open (nor the desktop's sharing indicator).
    staff.send(R"({"type":"screenStart","monitor":0,"viewer":"Lan"})");
    ASSERT_TRUE(waitForQt([] { return desktop->dialogShowing(); }, 30s));
    staff.send(R"({"type":"screenStop"})");
    ASSERT_TRUE(desktop->answerDialog(DialogAnswer::share, 30s));
    EXPECT_TRUE(waitForQt([] { return !desktop->portalSessions().empty(); }, 10s));
    EXPECT_TRUE(waitForQt([] { return desktop->portalSessions().empty(); }, 20s));
    EXPECT_TRUE(statesAre({"declined system permission", "stopped operator"})) << ::testing::PrintToString(screenStates(staff));

    // That answer was remembered: the next start shares at once, with frames, and a switch moves to the other
    // monitor's stream.
    staff.send(R"({"type":"screenStart","monitor":1,"viewer":"Lan"})");
    EXPECT_TRUE(waitForQt([&] { return staff.frames() > 0; }, 30s));
    EXPECT_FALSE(desktop->dialogShowing());
    staff.send(R"({"type":"screenMonitor","monitor":0})");
    EXPECT_TRUE(statesAre({"declined system permission", "stopped operator", "sharing", "sharing"}))
        << ::testing::PrintToString(screenStates(staff));
    const auto last = server.get("/control/agents/" + std::to_string(agentId) + "/frames/last.jpg");
    QImage frame;
    frame.loadFromData(QByteArray::fromStdString(last.text), "JPEG");
    if (!frame.isNull()) test::saveArtifact(frame, "portal-capture-agent-frame.png");

    // SIGTERM ends the agent and with it the share.
    kill(agent, SIGTERM);
    EXPECT_TRUE(waitForQt([] { return desktop->portalSessions().empty(); }, 20s));
}

}  // namespace
}  // namespace ondrava
