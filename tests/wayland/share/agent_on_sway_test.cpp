// The real agent on a headless sway desktop, as the staff member sees it: the screen shared without any
// dialog, both outputs listed, frames that show what each output shows, a switch to the other output, and
// the agent's own windows left out of the frames.
#include <algorithm>
#include <cmath>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "support/Artifacts.h"
#include "support/WaitFor.h"
#include "wayland/SharedSway.h"
#include "wayland/WaylandDesktop.h"
#include "wayland/share/AgentOnSway.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

bool near(QRgb got, QRgb want, int tolerance = 40) {
    return std::abs(qRed(got) - qRed(want)) <= tolerance && std::abs(qGreen(got) - qGreen(want)) <= tolerance &&
           std::abs(qBlue(got) - qBlue(want)) <= tolerance;
}

// One output of the shared desktop as the frames of it are laid out.
struct Output {
    std::int64_t index;
    GlobalRect layout;
    QRgb colour;
};

// The frame's pixel for a point of the layout.
QPoint inFrame(const QImage& frame, const Output& output, double x, double y) {
    return {static_cast<int>((x - output.layout.x) * frame.width() / output.layout.width),
            static_cast<int>((y - output.layout.y) * frame.height() / output.layout.height)};
}

bool covered(const std::vector<GlobalRect>& covers, double x, double y, double margin) {
    return std::any_of(covers.begin(), covers.end(), [&](const GlobalRect& r) {
        return x >= r.x - margin && x < r.x + r.width + margin && y >= r.y - margin && y < r.y + r.height + margin;
    });
}

class AgentOnSwayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "wayland_share_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override { ASSERT_TRUE(sharedSway().running()); }

    // Waits for a frame of `output` that shows its colour wherever the agent's windows are not, and paints
    // them over where they are; with withOwnWindows, some window of ours must be on the output.
    void expectFrameOf(AgentOnSway& agent, const Output& output, const std::string& name, bool withOwnWindows) {
        QImage frame;
        std::vector<GlobalRect> covers;
        std::string why;
        const bool shown = waitForQtPaced(
            [&] {
                const auto header = agent.lastFrameHeader();
                if (!header || header->integer("mon") != output.index) return why = "no frame of the output", false;
                frame = agent.lastFrame();
                covers = agent.ownWindows(output.layout);
                if (frame.isNull()) return why = "no frame", false;
                if (withOwnWindows && covers.empty()) return why = "no window of ours on the output", false;
                // The pointer, drawn into the frames, may lie over either: a few samples may differ.
                int desktop = 0, desktopSeen = 0, ours = 0, oursSeen = 0;
                for (double y = output.layout.y + 8; y < output.layout.y + output.layout.height; y += 16) {
                    for (double x = output.layout.x + 8; x < output.layout.x + output.layout.width; x += 16) {
                        const QRgb seen = frame.pixel(inFrame(frame, output, x, y));
                        // Away from the edges of our windows, where the JPEG blends both.
                        if (!covered(covers, x, y, 8)) {
                            ++desktop;
                            desktopSeen += near(seen, output.colour) ? 1 : 0;
                        } else if (covered(covers, x, y, -8)) {
                            ++ours;
                            oursSeen += near(seen, qRgb(0x40, 0x40, 0x40), 16) ? 1 : 0;
                        }
                    }
                }
                if (desktop == 0 || desktopSeen < desktop * 97 / 100) return why = "the desktop is not as it shows", false;
                if (oursSeen < ours * 97 / 100) return why = "a window of ours shows", false;
                return why = "no window of ours on the output", ours > 0 || !withOwnWindows;
            },
            30s);
        saveArtifact(frame, "agent-sway-frame-" + name + ".png");
        sharedSway().screenshot("agent-sway-screen-" + name + ".png");
        EXPECT_TRUE(shown) << why;
    }
};

TEST_F(AgentOnSwayTest, SharesEachOutputWithoutADialogAndLeavesItsWindowsOut) {
    // The first output shows a Wayland client's colour; the second an X client's, placed exactly.
    Probe probe(sharedSway(), {"--paint", "HEADLESS-1=#ff0000"}, "agent-sway-probe.jsonl");
    ASSERT_TRUE(probe.ready());
    XColourWindow second(sharedSway().xDisplay(), 1280, 0, 1024, 768, 0x0000ff);
    ASSERT_TRUE(second.open());
    AgentOnSway agent(sharedSway());
    ASSERT_TRUE(agent.join());
    const auto staff = agent.staff();
    const Output outputs[] = {{0, {0, 0, 1280, 800}, qRgb(255, 0, 0)}, {1, {1280, 0, 1024, 768}, qRgb(0, 0, 255)}};

    ASSERT_TRUE(staff.send(R"({"type":"screenStart","monitor":0,"viewer":"Lan"})"));
    std::optional<JsonObject> sharing;
    ASSERT_TRUE(waitForQtPaced([&] {
        for (const auto& s : agent.screenStates()) {
            if (s.string("state") == "sharing") sharing = s;
        }
        return sharing.has_value();
    }));
    EXPECT_EQ(sharing->integer("monitor"), 0);
    const auto monitors = sharing->array("monitors");
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 2u);
    const struct {
        std::int64_t width, height;
        bool primary;
    } listed[] = {{1280, 800, true}, {1024, 768, false}};
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        SCOPED_TRACE(i);
        const auto* m = (*monitors)[i].asObject();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->integer("index"), static_cast<std::int64_t>(i));
        EXPECT_EQ(m->integer("width"), listed[i].width);
        EXPECT_EQ(m->integer("height"), listed[i].height);
        EXPECT_EQ(m->boolean("primary"), listed[i].primary);
    }
    // The main window opens on the first output.
    expectFrameOf(agent, outputs[0], "first", true);

    ASSERT_TRUE(staff.send(R"({"type":"screenMonitor","monitor":1})"));
    EXPECT_TRUE(waitForQtPaced([&] {
        const auto states = agent.screenStates();
        return std::any_of(states.begin(), states.end(), [](const JsonObject& s) {
            return s.string("state") == "sharing" && s.boolean("monitorChanged") == true && s.integer("monitor") == 1;
        });
    }));
    expectFrameOf(agent, outputs[1], "second", false);
}

}  // namespace
}  // namespace ondrava::test
