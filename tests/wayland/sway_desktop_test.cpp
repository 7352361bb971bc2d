// The harness itself: the headless sway comes up with its two outputs where they belong, the probe's
// windows cover the outputs it names, and screenshots show them.
#include <gtest/gtest.h>

#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>

#include "SharedSway.h"
#include "WaylandDesktop.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

class SwayDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        sway_ = &sharedSway();
        ASSERT_TRUE(sway_->running());
    }
    SwaySession* sway_ = nullptr;
};

TEST_F(SwayDesktopTest, ProbeWindowsShowTheirColoursOnTheirOutputs) {
    Probe probe(*sway_, {"--paint", "HEADLESS-1=#ff0000", "--paint", "HEADLESS-2=#0000ff", "--field", "HEADLESS-2"},
                "sway-desktop-probe.jsonl");
    ASSERT_TRUE(probe.ready());
    const struct {
        const char* output;
        QColor colour;
        int width, height;
    } cases[] = {{"HEADLESS-1", QColor(255, 0, 0), 1280, 800}, {"HEADLESS-2", QColor(0, 0, 255), 1024, 768}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        QImage shot;
        // Away from the text field, which sits at the top left.
        EXPECT_TRUE(waitFor([&] {
            shot = sway_->screenshot(std::string("sway-desktop-") + c.output + ".png", c.output);
            return shot.size() == QSize(c.width, c.height) && shot.pixelColor(c.width / 2, c.height / 2) == c.colour &&
                   shot.pixelColor(c.width - 2, c.height - 2) == c.colour;
        })) << "size " << shot.width() << "x" << shot.height();
    }
    // Xwayland is there for our own windows, on a display of its own.
    EXPECT_FALSE(sway_->xDisplay().empty());
    EXPECT_EQ(sway_->swaymsg({"-t", "get_version"}), 0);
}

}  // namespace
}  // namespace ondrava::test
