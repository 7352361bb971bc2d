// The customer's own presses win over the staff member's input: what the staff side holds is let go, and
// its input is refused for a moment after each of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "screen/ScreenShareFixture.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

using CustomerInputTest = ScreenShareFixture;

// Builds a controlInput message at the fixed point (0.3, 0.4). The extra text is pasted in raw
// before the closing brace, so it must begin with a comma: input("down", R"(,"button":"right")")
// adds a right button.
std::string input(const std::string& action, const std::string& extra = "") {
    return R"({"type":"controlInput","action":")" + action + R"(","x":0.3,"y":0.4)" + extra + "}";
}

// Both the left and the right button are pressed through the server, so the customer's press has
// two held buttons to let go.
TEST_F(CustomerInputTest, CustomersPressLetsGoOfWhatTheStaffHoldsAndKeepsControlGranted) {
    sharing();
    granted();
    server(input("down"));
    server(input("down", R"(,"button":"right")"));
    // Clearing after the downs keeps only the events that the customer's press causes.
    poster->events.clear();

    customer->press();
    settle();
    std::vector<MouseEventKind> kinds;
    for (const auto& m : mouseEvents()) kinds.push_back(m.kind);
    // The match is unordered because the test requires only that each held button gets its up, not
    // which one comes first.
    EXPECT_THAT(kinds, ::testing::UnorderedElementsAre(MouseEventKind::leftMouseUp, MouseEventKind::rightMouseUp));
    EXPECT_EQ(poster->releaseAllCalls, 1) << "whatever else is down or on its way is let go too";
    EXPECT_TRUE(share->controlGranted());
    EXPECT_THAT(sent, IsEmpty()) << "the customer's press is not news for the server";

    // The staff member's later up finds nothing held.
    poster->events.clear();
    // The hold-off runs out first, so a refused up here can only mean that nothing is held, not
    // that the refusal window is still open.
    main->advance(ScreenShare::customerHoldOff);
    server(input("up"));
    EXPECT_THAT(poster->events, IsEmpty());
}

TEST_F(CustomerInputTest, EveryRemoteInputIsRefusedForAMomentAfterEachCustomerPress) {
    // Covers each input action the tests use: button presses, clicks, a right-button down, a move,
    // a wheel with a delta, a key with a modifier and non-ASCII text.
    const std::string inputs[] = {
        input("down"),        input("click"),
        input("dblclick"), input("down", R"(,"button":"right")"),
        input("move"),        input("wheel", R"(,"delta":-2)"),
        R"({"type":"controlInput","action":"key","key":"a","ctrl":true})",
        R"({"type":"controlInput","action":"text","text":"xin chào"})",
    };
    sharing();
    granted();
    for (const auto& message : inputs) {
        SCOPED_TRACE(message);
        // A fresh press in each round restarts the window. The poster is cleared after settle so
        // that the releases caused by the press are not counted as taken input.
        customer->press();
        settle();
        poster->events.clear();
        server(message);
        // One millisecond short of customerHoldOff the window is still open. After the next
        // millisecond, exactly customerHoldOff after the press, input is taken again.
        main->advance(ScreenShare::customerHoldOff - 1ms);
        server(message);
        EXPECT_THAT(poster->events, IsEmpty()) << "refused while the customer's click may still be on its way";
        main->advance(1ms);
        server(message);
        EXPECT_THAT(poster->events, ::testing::Not(IsEmpty())) << "taken again once the moment has passed";
    }
}

// Downs arrive at 200, 400 … 2000 ms and presses at 0 and 600 ms. front() is 1600 only when the
// downs at 200 and 400 fall in the first window and 600 ms plus customerHoldOff lands after 1400
// and no later than 1600.
TEST_F(CustomerInputTest, ADownResentEvery200MsHoldsNothingWhileTheCustomerKeepsPressing) {
    sharing();
    granted();
    server(input("down"));
    // The customer presses at 0 ms and again at 600 ms; the staff side sends a down every 200 ms.
    customer->press();
    settle();
    poster->events.clear();
    std::vector<int> accepted;
    for (int at = 200; at <= 2000; at += 200) {
        main->advance(200ms);
        // The second press comes before that round's down is sent, so the down at 600 ms already
        // falls in the new window.
        if (at == 600) {
            customer->press();
            settle();
        }
        const std::size_t before = poster->events.size();
        server(input("down"));
        // A down counts as accepted only if it added events to the poster.
        if (poster->events.size() > before) accepted.push_back(at);
    }
    EXPECT_EQ(accepted.front(), 1600) << "held off until a full moment after the customer's last press";
}

TEST_F(CustomerInputTest, TheCustomersDevicesAreWatchedOnlyWhileControlIsGranted) {
    EXPECT_FALSE(customer->watched());
    sharing();
    EXPECT_FALSE(customer->watched());
    customer->press();
    settle();
    // The earlier press cannot matter here: the click is dropped because control was never
    // granted.
    server(input("click"));
    EXPECT_THAT(poster->events, IsEmpty()) << "no control yet";

    struct Case {
        const char* ending;
        std::string message;
    };
    const Case cases[] = {
        {"controlRelease", R"({"type":"controlRelease"})"},
        {"screenStop", R"({"type":"screenStop","reason":"done"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        // screenStop ends sharing, so the second case shares again. After controlRelease sharing
        // goes on, and calling sharing() again is skipped.
        if (!share->sharing()) sharing();
        granted();
        EXPECT_TRUE(customer->watched());
        server(c.message);
        EXPECT_FALSE(customer->watched());
        // The snapshot lets the test show that a press after control ended adds no releaseAll
        // call.
        const int releases = poster->releaseAllCalls;
        customer->press();
        settle();
        EXPECT_EQ(poster->releaseAllCalls, releases) << "a press after control ended changes nothing";
    }
    // A grant after a release watches again, and the customer's press there still counts.
    sharing();
    granted();
    const int releases = poster->releaseAllCalls;
    customer->press();
    settle();
    // Exactly one more releaseAll shows that the press handling is live again after the new grant.
    EXPECT_EQ(poster->releaseAllCalls, releases + 1);
}

}  // namespace
}  // namespace ondrava::test
