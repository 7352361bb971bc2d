// What the sway windowing adapter says on sway's IPC socket and how it reads the answers.
#include <cstdint>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "platform/wlroots/SwayActiveApplication.h"
#include "platform/wlroots/SwayDesktopWindowing.h"

namespace ondrava {
namespace {

TEST(SwayIpc, AMessageFramesItsCommandAfterMagicLengthAndType) {
    const std::string command = SwayDesktopWindowing::placeCommand(4194320, QRect(1577, 8, 430, 40));
    EXPECT_EQ(command, "[id=4194320] floating enable, sticky enable, resize set 430 px 40 px, move absolute position "
                       "1577 px 8 px");
    const QByteArray message = SwayDesktopWindowing::runCommandMessage(command);
    ASSERT_EQ(message.size(), static_cast<qsizetype>(6 + 8 + command.size()));
    EXPECT_EQ(message.left(6), QByteArray("i3-ipc"));
    std::uint32_t length = 0, type = 1;
    std::memcpy(&length, message.constData() + 6, 4);
    std::memcpy(&type, message.constData() + 10, 4);
    EXPECT_EQ(length, command.size());
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(message.mid(14).toStdString(), command);
}

// A window sway has not mapped yet answers with a failure, which must be asked again, never taken as done.
TEST(SwayIpc, OnlyAnAnswerWhereEveryCommandSucceededCounts) {
    const struct {
        const char* reply;
        bool succeeded;
    } cases[] = {
        {R"([{"success":true},{"success":true},{"success":true}])", true},
        {R"([{"success":true},{"success":false,"error":"No matching node."}])", false},
        {R"([{"success":false,"parse_error":true,"error":"Unknown command"}])", false},
        {R"([])", false},
        {R"({"success":true})", false},
        {R"([{"success":"true"}])", false},
        {"[{\"success\":tr", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SwayDesktopWindowing::replySucceeded(QByteArray(c.reply)), c.succeeded) << c.reply;
    }
}

// Only a focus change names who has the keyboard now; other window events, and what is not sway's JSON, leave
// the last answer standing.
TEST(SwayIpc, AFocusEventSaysWhetherTheKeyboardWentToOneOfOurWindows) {
    const struct {
        const char* event;
        std::optional<bool> ours;
    } cases[] = {
        {R"({"change":"focus","container":{"pid":4242,"window":2097153,"name":"Ondrava"}})", true},
        {R"({"change":"focus","container":{"pid":77,"window":null,"app_id":"probe"}})", false},
        {R"({"change":"title","container":{"pid":77}})", std::nullopt},
        {R"({"change":"focus","container":{}})", std::nullopt},
        {R"({"change":"focus","container":{"pid":"4242"}})", std::nullopt},
        {R"({"change":"focus"})", std::nullopt},
        {"{\"change\":\"fo", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SwayActiveApplication::focusedProcess(QByteArray(c.event), 4242), c.ours) << c.event;
    }
}

// Where the keyboard is when the agent starts listening: a window already focused sends no event.
TEST(SwayIpc, TheTreeSaysWhetherTheFocusedNodeIsOneOfOurWindows) {
    const struct {
        const char* tree;
        std::optional<bool> ours;
    } cases[] = {
        {R"({"focused":false,"nodes":[{"focused":false,"nodes":[{"focused":true,"pid":4242}]}]})", true},
        {R"({"focused":false,"nodes":[{"focused":false,"floating_nodes":[{"focused":true,"pid":77}]}]})", false},
        {R"({"focused":false,"nodes":[{"type":"workspace","focused":true,"nodes":[{"focused":false,"pid":4242}]}]})", false},
        {R"({"focused":false,"nodes":[{"focused":false,"pid":4242}]})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"{\"focused\":tr", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SwayActiveApplication::focusedInTree(QByteArray(c.tree), 4242), c.ours) << c.tree;
    }
}

TEST(SwayIpc, TheSubscriptionAsksForWindowEvents) {
    const QByteArray message = SwayActiveApplication::subscribeMessage();
    ASSERT_GE(message.size(), 14);
    EXPECT_EQ(message.left(6), QByteArray("i3-ipc"));
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    std::memcpy(&length, message.constData() + 6, sizeof length);
    std::memcpy(&type, message.constData() + 10, sizeof type);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(message.mid(14), QByteArray(R"(["window"])"));
    EXPECT_EQ(length, static_cast<std::uint32_t>(message.size() - 14));
}

}  // namespace
}  // namespace ondrava
