// The headless GNOME desktop the Wayland scenarios run on: its monitors, what a Wayland-native window shows,
// input reaching it, and the screen sharing dialog answered as the customer would.
#include <fstream>
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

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

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 8 && std::abs(qGreen(a) - qGreen(b)) < 8 && std::abs(qBlue(a) - qBlue(b)) < 8;
}

class GnomeDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new GnomeSession(); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(desktop->ready()); }

    static GnomeSession* desktop;
};

GnomeSession* GnomeDesktopTest::desktop = nullptr;

TEST_F(GnomeDesktopTest, AWaylandWindowShowsOnItsMonitorAndTakesClicksAndTyping) {
    const auto monitors = desktop->monitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].geometry, QRect(0, 0, 1280, 800));
    EXPECT_EQ(monitors[1].geometry, QRect(1280, 0, 1024, 768));

    const auto log = desktop->logsDir() / "gtk-probe.json";
    const pid_t probe = desktop->start({"/usr/bin/python3", ONDRAVA_GTK_PROBE, "--log", QString::fromStdString(log.string()),
                                        "--colour", "#c62828", "--monitor", "1"},
                                       "gtk-probe.log");
    ASSERT_GT(probe, 0);
    const auto seen = [&](const std::function<bool(const QJsonObject&)>& match) {
        for (const auto& e : jsonLines(log)) {
            if (match(e)) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return seen([](const auto& e) { return e["event"] == "shown"; }); }, 30s));

    // The window's colour away from the text field; the first frames after the window maps may precede it.
    std::optional<QImage> shot;
    ASSERT_TRUE(waitFor(
        [&] {
            shot = desktop->screenshot(monitors[1].connector);
            return shot && shot->size() == QSize(1024, 768) && near(shot->pixel(700, 500), qRgb(0xc6, 0x28, 0x28));
        },
        30s));
    saveArtifact(*shot, "gnome-desktop-second-monitor.png");
    const auto first = desktop->screenshot(monitors[0].connector);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), QSize(1280, 800));
    EXPECT_FALSE(near(first->pixel(640, 400), qRgb(0xc6, 0x28, 0x28)));

    ASSERT_TRUE(desktop->click(monitors[1].connector, {600, 400}));
    EXPECT_TRUE(waitFor(
        [&] {
            return seen([](const auto& e) {
                return e["event"] == "press" && e["button"] == "left" && std::abs(e["x"].toDouble() - 600) < 1.5 &&
                       std::abs(e["y"].toDouble() - 400) < 1.5;
            });
        },
        10s));

    ASSERT_TRUE(desktop->click(monitors[1].connector, {280, 64}));
    ASSERT_TRUE(desktop->type(monitors[1].connector, "Xin chao"));
    EXPECT_TRUE(waitFor([&] { return seen([](const auto& e) { return e["text"] == "Xin chao"; }); }, 10s));
    kill(probe, SIGTERM);
}

struct DialogCase {
    const char* request;  // what the client asks the portal for
    DialogAnswer answer;
    int response;  // the portal's answer to the client: 0 granted, 1 cancelled
    int devices;   // input devices granted (keyboard 1 | pointer 2)
};

class GnomeDialogTest : public GnomeDesktopTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(GnomeDialogTest, TheCustomersAnswerIsWhatTheClientGets) {
    const auto& c = GetParam();
    const auto log = desktop->logsDir() / (std::string("portal-") + c.request + ".json");
    std::filesystem::remove(log);
    const auto request = QString::fromStdString("/usr/bin/python3 '%1' portal %2 60 > '%3'");
    const pid_t client = desktop->start(
        {"sh", "-c", request.arg(GnomeSession::toolCommand({}).at(1), c.request, QString::fromStdString(log.string()))},
        "portal-client.log");
    ASSERT_GT(client, 0);
    const std::string artefact = std::string("gnome-dialog-") + c.request + "-" + std::to_string(static_cast<int>(c.answer));
    ASSERT_TRUE(desktop->answerDialog(c.answer, 30s, artefact));
    std::vector<QJsonObject> answer;
    ASSERT_TRUE(waitFor([&] { return !(answer = jsonLines(log)).empty(); }, 30s));
    EXPECT_EQ(answer[0]["response"].toInt(), c.response);
    EXPECT_EQ(answer[0]["streams"].toInt(), c.response == 0 ? 2 : 0);
    EXPECT_EQ(answer[0]["devices"].toInt(), c.devices);
    waitpid(client, nullptr, 0);
    EXPECT_TRUE(waitFor([&] { return desktop->portalSessions().empty(); }, 10s));
    // A declined remote desktop leaves mutter's session unstarted until the portal's backend ends: no
    // sharing shows. A granted one that the client closed is gone.
    if (c.response == 0) {
        EXPECT_TRUE(waitFor([&] { return desktop->mutterSessions().empty(); }, 10s));
    }
    EXPECT_FALSE(desktop->dialogShowing());
}

// A remote desktop granted with input is the agent's own control request, checked through the agent's portal
// code and the real agent (tests/wayland/portal_input, tests/wayland/gnome/agent): asked by this bare client
// on a loaded machine, GNOME's portal backend died now and then on the answer (a NULL object path), which
// says nothing of the harness.
INSTANTIATE_TEST_SUITE_P(Answers, GnomeDialogTest,
                         ::testing::Values(DialogCase{"screencast", DialogAnswer::share, 0, 0},
                                           DialogCase{"screencast", DialogAnswer::cancel, 1, 0},
                                           DialogCase{"remote", DialogAnswer::cancel, 1, 0}));

}  // namespace
}  // namespace ondrava::test
