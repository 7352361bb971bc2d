// Whether the agent has the keyboard on a GNOME desktop, where our windows live on Xwayland and the desktop's
// own windows are Wayland-native: the customer's clicks and Alt+Tab move the keyboard between a Qt window of
// ours and the GTK probe window, and the agent follows each move.
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "platform/x11/X11ActiveWindowFollower.h"
#include "support/Artifacts.h"
#include "support/WaitFor.h"
#include "support/wayland/GnomeSession.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

bool logged(const std::filesystem::path& file, const char* event) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (QJsonDocument::fromJson(QByteArray::fromStdString(line)).object()["event"] == event) return true;
    }
    return false;
}

// Our windows run on the desktop's Xwayland through Qt's X11 platform, as the agent's do.
std::unique_ptr<QApplication> qtOnXwayland(const GnomeSession& desktop) {
    const QProcessEnvironment environment = desktop.environment();
    for (const char* name : {"DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"}) {
        setenv(name, environment.value(name).toUtf8().constData(), 1);
    }
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "gnome_focus_tests";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

struct Step {
    const char* what;
    std::function<bool()> act;
    bool ours;  // whether the agent has the keyboard afterwards
};

TEST(GnomeActiveWindowTest, TheAgentFollowsTheKeyboardBetweenItsWindowAndTheDesktops) {
    GnomeSession desktop;
    ASSERT_TRUE(desktop.ready());
    const auto monitors = desktop.monitors();
    ASSERT_EQ(monitors.size(), 2u);
    const auto app = qtOnXwayland(desktop);
    const auto follower = X11ActiveWindowFollower::open();
    ASSERT_TRUE(follower);

    QWidget ours;
    ours.setWindowTitle(QStringLiteral("ours"));
    auto* field = new QLineEdit(&ours);
    field->setGeometry(20, 20, 300, 40);
    ours.resize(480, 320);
    ours.show();
    ASSERT_TRUE(waitForQt([&] { return ours.windowHandle()->isExposed(); }, 30s));

    const auto log = desktop.logsDir() / "gtk-probe.json";
    const pid_t probe = desktop.start({"/usr/bin/python3", ONDRAVA_GTK_PROBE, "--log", QString::fromStdString(log.string()),
                                       "--colour", "#c62828", "--monitor", "1"},
                                      "gtk-probe.log");
    ASSERT_GT(probe, 0);
    ASSERT_TRUE(waitForQt([&] { return logged(log, "shown"); }, 30s));

    const auto clickOurs = [&] {
        // Where the window manager placed it, in the layout whose origin is the first monitor's.
        const QPoint centre = ours.mapToGlobal(ours.rect().center());
        return desktop.click(monitors[0].connector, centre);
    };
    const std::vector<Step> steps = {
        {"the customer clicks our window", clickOurs, true},
        {"the customer clicks the GTK window", [&] { return desktop.click(monitors[1].connector, {600, 400}); }, false},
        {"the customer clicks our window again", clickOurs, true},
        {"the customer presses Alt+Tab", [&] { return desktop.pressKeys(monitors[0].connector, {0xffe9, 0xff09}); }, false},
        {"the customer clicks our window once more", clickOurs, true},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(step.act()) << step.what;
        EXPECT_TRUE(waitForQt([&] { return follower->isActive() == step.ours; }, 20s))
            << step.what << ": the agent " << (step.ours ? "does not count" : "still counts") << " itself active";
    }
    kill(probe, SIGTERM);
}

}  // namespace
}  // namespace ondrava::test
