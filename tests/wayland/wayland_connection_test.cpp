// The compositor connection against a real headless sway: its globals, its outputs with their names and
// logical layout, outputs that come and move, and work run on its thread. (sway 1.7's headless outputs
// cannot be disabled or unplugged, so outputs that go are not tried here.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "SharedSway.h"
#include "platform/wayland/WaylandConnection.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

// An open error is reported as a non-fatal failure and null is returned, so the caller's
// ASSERT_TRUE stops the test.
std::shared_ptr<WaylandConnection> connectTo(const SwaySession& sway) {
    auto opened = WaylandConnection::open(sway.waylandDisplay());
    if (auto* error = std::get_if<std::string>(&opened)) ADD_FAILURE() << *error;
    auto* connection = std::get_if<std::shared_ptr<WaylandConnection>>(&opened);
    return connection ? *connection : nullptr;
}

class WaylandConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sharedSway().running()); }
};

TEST_F(WaylandConnectionTest, KnowsTheGlobalsAndTheOutputsLayoutWhenOpened) {
    const auto connection = connectTo(sharedSway());
    ASSERT_TRUE(connection);
    // These are the screen-copy and virtual-pointer globals that capture and input rely on.
    EXPECT_TRUE(connection->advertises("zwlr_screencopy_manager_v1"));
    EXPECT_TRUE(connection->advertises("zwlr_virtual_pointer_manager_v1"));
    EXPECT_FALSE(connection->advertises("no_such_interface_v1"));

    const auto outputs = connection->outputs();
    // The outputs must come in the session's order, because they are compared index by index.
    ASSERT_EQ(outputs.size(), sharedSway().outputs().size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& wanted = sharedSway().outputs()[i];
        SCOPED_TRACE(wanted.name);
        EXPECT_EQ(outputs[i].name, wanted.name);
        EXPECT_EQ(outputs[i].x, wanted.x);
        EXPECT_EQ(outputs[i].y, wanted.y);
        EXPECT_EQ(outputs[i].width, wanted.width);
        EXPECT_EQ(outputs[i].height, wanted.height);
        // With scale 1, the mode size in pixels equals the logical size.
        EXPECT_EQ(outputs[i].modeWidth, wanted.width);
        EXPECT_EQ(outputs[i].modeHeight, wanted.height);
        EXPECT_EQ(outputs[i].scale, 1);
    }
    EXPECT_NE(outputs[0].id, outputs[1].id);

    bool onThread = false;
    bool haveHandles = false;
    // call runs the lambda on the connection's own thread and waits for it. Inside, isCurrent must
    // be true and the shm, output and display handles must be there. Outside it, isCurrent is
    // false, as checked below.
    ASSERT_TRUE(connection->call([&] {
        onThread = connection->isCurrent();
        haveHandles = connection->shm() && connection->output(outputs[1].id) && connection->display();
    }));
    EXPECT_TRUE(onThread);
    EXPECT_TRUE(haveHandles);
    EXPECT_FALSE(connection->isCurrent());
    EXPECT_FALSE(connection->lost());
}

TEST_F(WaylandConnectionTest, FollowsOutputsThatComeAndMove) {
    // A session of its own: the output made here stays, and others count the shared session's outputs.
    SwaySession sway;
    ASSERT_TRUE(sway.running());
    const auto connection = connectTo(sway);
    ASSERT_TRUE(connection);
    std::atomic<int> changes{0};
    // The callback counts every change notice. The handle is kept so the subscription can be
    // forgotten before `changes` goes out of scope.
    const auto handle = connection->whenOutputsChange([&] { ++changes; });
    const auto before = connection->outputs();

    ASSERT_EQ(sway.swaymsg({"create_output"}), 0);
    std::string added;
    // This waits for exactly one more output and takes the last one listed as the new one.
    ASSERT_TRUE(waitFor([&] {
        const auto now = connection->outputs();
        if (now.size() != before.size() + 1) return false;
        added = now.back().name;
        return true;
    }));
    // By the time the new output is listed, the change callback has fired at least once.
    EXPECT_GT(changes.load(), 0);
    // The new output is moved to x 3000 on its own session, and the connection must come to report
    // that position.
    EXPECT_EQ(sway.swaymsg({"output", added, "position", "3000", "0"}), 0);
    EXPECT_TRUE(waitFor([&] {
        const auto now = connection->outputs();
        return std::any_of(now.begin(), now.end(), [&](const WaylandOutput& o) { return o.name == added && o.x == 3000; });
    }));

    connection->forget(handle);
}

TEST_F(WaylandConnectionTest, OpeningAMissingDisplayIsAnError) {
    // A socket path that does not exist must yield an error string and no connection.
    auto opened = WaylandConnection::open("/nonexistent/wayland-socket");
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_FALSE(std::get<std::string>(opened).empty());
}

}  // namespace
}  // namespace ondrava::test
