// The customer's own mouse wins over a button the staff member holds down (sent once, or sent again every
// 200 ms): the X server sends every press of the customer's to the window the staff member pressed on, so
// the customer's first click on "Dừng" cannot reach the stop bar; it lets go of the staff member's hold,
// and the next one stops the share. The customer's mouse is a real input device of a nested X server,
// never an XTEST device, and the staff member presses on a window that takes presses, as applications do.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "matrix/ShareUnderTest.h"
#include "support/CustomersHands.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

struct Hold {
    const char* name;
    std::string button;  // more members of the down message
    bool resent;         // sent again every 200 ms
};

// A left down sent once is not among them: the customer's own release of the left button lets go of it on
// the X server too.
const Hold holds[] = {
    {"RightDown", R"("button":"right")", false},
    {"LeftDownResentEvery200Ms", "", true},
    {"RightDownResentEvery200Ms", R"("button":"right")", true},
};

void PrintTo(const Hold& hold, std::ostream* out) { *out << hold.name; }

class CustomerWins : public testing::TestWithParam<Hold> {};

TEST_P(CustomerWins, OverAButtonTheStaffHolds) {
    const Hold& hold = GetParam();
    ShareUnderTest share(XServerKind::nested);
    ASSERT_TRUE(share.ready());
    CustomersHands hands(share.app().xServer());
    ASSERT_TRUE(hands.ready());
    ASSERT_TRUE(share.join());
    ASSERT_TRUE(share.startSharing());
    ASSERT_TRUE(share.grantControl());
    share.desktopTakesPresses();
    StaffMember& staff = share.staff();
    const Spot spot = share.clearSpot();
    const std::string down = StaffMember::input("down", spot.x, spot.y, hold.button);

    int downsSent = 0;
    auto lastDown = SteadyClock::now();
    const auto sendDown = [&] {
        staff.send(down);
        ++downsSent;
        lastDown = SteadyClock::now();
    };
    // The staff member's pace, kept up while the test waits.
    const auto staffPace = [&] {
        if (hold.resent && SteadyClock::now() - lastDown >= 200ms) sendDown();
    };
    sendDown();
    ASSERT_TRUE(waitFor([&] { return share.anythingHeld(); }, 10s, staffPace)) << "the staff's down never arrived";
    const auto button = share.stopButton();
    ASSERT_TRUE(button);

    const auto pressed = SteadyClock::now();
    hands.click(*button);
    const int downsBefore = downsSent;
    std::optional<SteadyClock::time_point> letGoAt;
    // The customer clicks again at a person's pace, by which time a staff member who sends the down again
    // has done so twice.
    const bool letGo = waitFor(
        [&] {
            if (share.anythingHeld()) return false;
            if (!letGoAt) letGoAt = SteadyClock::now();
            return !hold.resent || downsSent >= downsBefore + 2;
        },
        10s, staffPace);
    EXPECT_TRUE(letGo) << "the staff's button is down after the customer's press";
    const auto letGoAfter = std::chrono::duration_cast<std::chrono::milliseconds>(letGoAt.value_or(pressed) - pressed);

    int clicks = 1;
    bool stopped = false;
    while (!stopped && clicks < 3) {
        hands.click(*button);
        ++clicks;
        stopped = waitFor([&] { return share.lastState("screenState") == "stopped"; }, 10s, staffPace);
    }
    ASSERT_TRUE(stopped) << clicks << " clicks on \"Dừng\" did not stop the share";
    EXPECT_EQ(staff.received("screenState").back().string("by"), "customer");
    EXPECT_EQ(clicks, 2) << "the click after the one that let go reaches the bar";

    // Control has ended: the staff member's downs go on arriving, and nothing is pressed any more.
    const int sentBefore = downsSent;
    waitFor([&] { return downsSent >= sentBefore + 5; }, 10s, [&] {
        if (SteadyClock::now() - lastDown >= 200ms) sendDown();
    });
    EXPECT_TRUE(share.nothingHeldWithin(10s)) << describe(share.recorder().pressesAndReleases());
    EXPECT_EQ(share.app().app().state(), QProcess::Running) << "the agent ended";
    std::printf("[matrix] customer wins, %s: staff's hold let go %lld ms after the customer's press; click %d on "
                "\"Dừng\" stopped the share; %d downs sent\n",
                hold.name, static_cast<long long>(letGoAfter.count()), clicks, downsSent);
}

INSTANTIATE_TEST_SUITE_P(Table, CustomerWins, testing::ValuesIn(holds),
                         [](const testing::TestParamInfo<Hold>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ondrava::test
