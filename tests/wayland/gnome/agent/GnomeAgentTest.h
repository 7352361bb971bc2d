// The fixture of the agent's tests on the GNOME desktop: one desktop per test binary, a freshly joined agent
// with the probe windows per test, and the steps that go through the system's dialog. Test thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/Artifacts.h"
#include "support/WaitFor.h"
#include "wayland/gnome/agent/AgentOnGnome.h"

namespace ondrava::test {

// A point of a frame that none of the agent's windows covers: the main window opens in the middle of the
// first monitor, the stop bar at the top of the shared one.
inline QRgb clearOf(const QImage& image) { return image.pixel(image.width() * 15 / 100, image.height() * 3 / 4); }

class GnomeAgentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new GnomeSession(); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(desktop->ready());
        agent.emplace(*desktop);
        ASSERT_TRUE(agent->ready());
        ASSERT_TRUE(agent->join());
    }
    void TearDown() override { agent.reset(); }

    // Sends a message; the states of a type sent so far, to wait for the next with agent->next.
    std::size_t send(const std::string& message, const std::string& stateType) {
        const auto before = agent->staff().received(stateType).size();
        EXPECT_TRUE(agent->staff().send(message)) << message;
        return before;
    }
    // screenStart on a monitor, the dialog answered with Share: true once "sharing" came.
    bool startSharing(int monitor, const std::string& artefact = {}) {
        const auto before =
            send(R"({"type":"screenStart","viewer":"Lan","monitor":)" + std::to_string(monitor) + "}", "screenState");
        if (!desktop->answerDialog(DialogAnswer::share, std::chrono::seconds(30), artefact)) return false;
        const auto state = agent->next("screenState", before);
        return state && state->string("state") == "sharing";
    }
    // Frames of a monitor that show a colour where the agent's windows leave it clear.
    std::optional<QImage> frameOf(int monitor, QRgb colour) {
        auto frame = agent->frameWhere([&](const QImage& image, const JsonObject& header) {
            return header.integer("mon") == monitor && sameColour(clearOf(image), colour);
        });
        if (!frame) saveArtifact(agent->latestFrame(), "gnome-agent-unexpected-frame.png");
        return frame;
    }
    // Shares a monitor, and the customer allows remote interaction in the system's dialog.
    void grantControl(int monitor, const std::string& artefact = {}) {
        ASSERT_TRUE(startSharing(monitor));
        const auto before = send(R"({"type":"controlRequest","viewer":"Lan"})", "controlState");
        ASSERT_TRUE(desktop->answerDialog(DialogAnswer::shareWithControl, std::chrono::seconds(30), artefact));
        const auto granted = agent->next("controlState", before);
        ASSERT_TRUE(granted);
        ASSERT_EQ(granted->string("state"), "granted");
    }
    // The customer presses "Dừng" on the stop bar with the desktop's own pointer.
    bool pressStop() {
        std::optional<QPoint> stop;
        // The bar shows once the share runs; a loaded desktop may map it a moment after "sharing".
        if (!waitFor([&] { return (stop = agent->stopButton()).has_value(); }, std::chrono::seconds(10))) return false;
        const auto [connector, local] = agent->onMonitor(*stop);
        return desktop->click(connector, local);
    }

    static inline GnomeSession* desktop = nullptr;
    std::optional<AgentOnGnome> agent;
};

}  // namespace ondrava::test
