// What the sway windowing adapter says on sway's IPC socket and how it reads the answers.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/wlroots/SwayDesktopWindowing.h"

namespace ondrava {
namespace {

TEST(SwayIpc, AMessageFramesItsCommandAfterMagicLengthAndType) {
    const std::string command = SwayDesktopWindowing::placeCommand(4194320, QPoint(1577, 8));
    EXPECT_EQ(command, "[id=4194320] floating enable, sticky enable, move absolute position 1577 px 8 px");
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

}  // namespace
}  // namespace ondrava
