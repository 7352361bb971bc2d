// Input gating: the staff member's input reaches the desktop only while control is granted and sharing runs,
// and a press never lands on one of the agent's own windows (main window, stop bar, prompt panel). Each case
// sends its input, then one click that is let through at another spot; a client recording every input
// event of the X server must see that click and nothing before it. The annotation overlay lets clicks
// through and so is no window of the agent's here: a click over it arrives.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "matrix/ShareUnderTest.h"
#include "support/WaitFor.h"

// Last: Xlib defines macros (None, Status) that the headers above use as names.
#include <X11/X.h>

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// Every kind of input at a spot.
std::vector<std::string> everyInput(Spot at) {
    return {StaffMember::input("move", at.x, at.y),
            StaffMember::input("down", at.x, at.y),
            StaffMember::input("up", at.x, at.y),
            StaffMember::input("click", at.x, at.y),
            StaffMember::input("dblclick", at.x, at.y),
            StaffMember::input("click", at.x, at.y, R"("button":"right")"),
            StaffMember::input("wheel", at.x, at.y, R"("delta":-3)"),
            StaffMember::key("a", false, true, false),
            StaffMember::key("Tab", true, false, false),
            R"({"type":"controlInput","action":"text","text":"gõ chữ"})"};
}

// Every press at a spot: a button held and let go, clicks and a double click of either button.
std::vector<std::string> everyPress(Spot at) {
    return {StaffMember::input("down", at.x, at.y),
            StaffMember::input("up", at.x, at.y),
            StaffMember::input("down", at.x, at.y, R"("button":"right")"),
            StaffMember::input("up", at.x, at.y, R"("button":"right")"),
            StaffMember::input("click", at.x, at.y),
            StaffMember::input("click", at.x, at.y, R"("button":"right")"),
            StaffMember::input("dblclick", at.x, at.y)};
}

std::optional<Spot> centreOf(const std::optional<QRect>& frame) {
    if (!frame) return std::nullopt;
    return ShareUnderTest::normalised(frame->center());
}

struct Gate {
    const char* name;
    // Brings the agent into the state under test; the spot the refused input goes to, or absent on failure.
    std::function<std::optional<Spot>(ShareUnderTest&)> arrange;
    std::function<std::vector<std::string>(Spot)> inputs;
    // Lets input through again where the state kept it out.
    std::function<bool(ShareUnderTest&)> reopen;
};

bool sharingAndControl(ShareUnderTest& share) { return share.startSharing() && share.grantControl(); }

const Gate gates[] = {
    {"WhileNotSharing",
     [](ShareUnderTest& share) -> std::optional<Spot> {
         // Control asked for while nothing is shared is declined.
         if (!share.staff().send(R"({"type":"controlRequest"})") ||
             !waitFor([&] { return share.lastState("controlState") == "declined"; }, 10s)) {
             return std::nullopt;
         }
         return share.clearSpot();
     },
     everyInput, sharingAndControl},
    {"BeforeTheGrant",
     [](ShareUnderTest& share) -> std::optional<Spot> {
         if (!share.startSharing()) return std::nullopt;
         return share.clearSpot();
     },
     everyInput, [](ShareUnderTest& share) { return share.grantControl(); }},
    {"AfterTheRelease",
     [](ShareUnderTest& share) -> std::optional<Spot> {
         if (!sharingAndControl(share) || !share.staff().send(R"({"type":"controlRelease"})") ||
             !waitFor([&] { return share.lastState("controlState") == "revoked"; }, 10s)) {
             return std::nullopt;
         }
         return share.clearSpot();
     },
     everyInput, [](ShareUnderTest& share) { return share.grantControl(); }},
    {"OverTheMainWindow",
     [](ShareUnderTest& share) -> std::optional<Spot> {
         if (!sharingAndControl(share)) return std::nullopt;
         return centreOf(share.window(ShareUnderTest::mainWindowTitle));
     },
     everyPress, nullptr},
    {"OverTheStopBar",
     [](ShareUnderTest& share) -> std::optional<Spot> {
         if (!sharingAndControl(share)) return std::nullopt;
         const auto button = share.stopButton();
         if (!button) return std::nullopt;
         return ShareUnderTest::normalised(*button);
     },
     everyPress, nullptr},
    {"OverThePromptPanel",
     [](ShareUnderTest& share) -> std::optional<Spot> {
         if (!sharingAndControl(share)) return std::nullopt;
         if (!share.staff().send(
                 R"({"type":"prompt","promptId":"p1","text":"Cho phép cài đặt?","timeoutMs":120000})")) {
             return std::nullopt;
         }
         std::optional<QRect> panel;
         waitFor([&] { return (panel = share.window(ShareUnderTest::promptTitle)).has_value(); }, 10s);
         return centreOf(panel);
     },
     everyPress, nullptr},
};

void PrintTo(const Gate& gate, std::ostream* out) { *out << gate.name; }

class InputGating : public testing::TestWithParam<Gate> {};

TEST_P(InputGating, NothingReachesTheDesktop) {
    const Gate& gate = GetParam();
    ShareUnderTest share;
    ASSERT_TRUE(share.ready());
    ASSERT_TRUE(share.join());
    const auto refused = gate.arrange(share);
    ASSERT_TRUE(refused) << "could not arrange " << gate.name;
    share.recorder().clear();
    for (const auto& input : gate.inputs(*refused)) ASSERT_TRUE(share.staff().send(input)) << input;
    if (gate.reopen) {
        ASSERT_TRUE(gate.reopen(share));
    }

    // Then a click let through at another spot. The server handles the agent's input in order: whatever
    // came before the first event let through (the F12 that tells control is back, or the click's press)
    // other than the pointer going to the click's spot, got through the gate.
    const Spot marker = share.clearSpot(*refused);
    const QPoint markerPoint = ShareUnderTest::global(marker);
    ASSERT_TRUE(share.staff().send(StaffMember::input("click", marker.x, marker.y)));
    std::vector<RecordingXClient::Event> seen;
    const auto released = [&] {
        seen = share.recorder().events();
        for (const auto& e : seen) {
            if (e.type == ButtonRelease && e.x == markerPoint.x() && e.y == markerPoint.y()) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor(released)) << "the click let through never arrived: " << describe(seen);
    const unsigned probe = share.recorder().keycodeOf(ShareUnderTest::probeKey);
    std::vector<RecordingXClient::Event> before;
    for (const auto& e : seen) {
        if ((e.type == ButtonPress && e.x == markerPoint.x() && e.y == markerPoint.y()) ||
            (e.type == KeyPress && e.detail == probe)) {
            break;
        }
        if (e.type != MotionNotify || e.x != markerPoint.x() || e.y != markerPoint.y()) before.push_back(e);
    }
    EXPECT_TRUE(before.empty()) << gate.name << ": the desktop received " << describe(before);
    EXPECT_FALSE(share.anythingHeld());
    EXPECT_EQ(share.app().app().state(), QProcess::Running);
    EXPECT_EQ(share.lastState("screenState"), "sharing");
}

INSTANTIATE_TEST_SUITE_P(Table, InputGating, testing::ValuesIn(gates),
                         [](const testing::TestParamInfo<Gate>& param) { return std::string(param.param.name); });

// The overlay covers the whole display while annotations show, yet a press over it reaches the desktop.
TEST(InputGatingOverlay, APressOverTheAnnotationOverlayArrives) {
    ShareUnderTest share;
    ASSERT_TRUE(share.ready());
    ASSERT_TRUE(share.join());
    ASSERT_TRUE(share.startSharing());
    ASSERT_TRUE(share.grantControl());
    ASSERT_TRUE(share.staff().send(
        R"({"type":"screenAnnotate","kind":"box","points":[[0.02,0.02],[0.98,0.98]],"color":"#ff00ff","ttl":60})"));
    ASSERT_TRUE(waitFor([&] { return share.window("Ondrava annotations").has_value(); }, 10s));
    const Spot spot = share.clearSpot();
    ASSERT_TRUE(share.staff().send(StaffMember::input("click", spot.x, spot.y)));
    EXPECT_TRUE(waitFor([&] {
        for (const auto& e : share.recorder().events()) {
            if (e.type == ButtonPress) return true;
        }
        return false;
    })) << describe(share.recorder().events());
}

}  // namespace
}  // namespace ondrava::test
