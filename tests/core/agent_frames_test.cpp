#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "agent_core/frames/AgentFrames.h"
#include "agent_core/frames/StopReason.h"

namespace ondrava {
namespace {

using namespace std::chrono;

TEST(AgentFramesTest, Messages) {
    const struct {
        std::string built;
        std::string expected;
    } cases[] = {
        {AgentFrames::ready("id", {{"platform", "mac"}}),
         R"({"deviceInfo":{"platform":"mac"},"deviceInstallationId":"id","type":"ready"})"},
        {AgentFrames::ping(std::nullopt), R"({"type":"ping"})"},
        {AgentFrames::ping(-3), R"({"rttMs":0,"type":"ping"})"},
        {AgentFrames::ping(42), R"({"rttMs":42,"type":"ping"})"},
        {AgentFrames::ping(59999), R"({"rttMs":59999,"type":"ping"})"},
        {AgentFrames::ping(70000), R"({"rttMs":59999,"type":"ping"})"},
        {AgentFrames::promptAnswer("p", "", false), R"({"dismissed":false,"promptId":"p","type":"promptAnswer"})"},
        {AgentFrames::promptAnswer("p", std::nullopt, true), R"({"dismissed":true,"promptId":"p","type":"promptAnswer"})"},
        {AgentFrames::promptAnswer("p", "yes", false),
         R"({"answerId":"yes","dismissed":false,"promptId":"p","type":"promptAnswer"})"},
        {AgentFrames::screenState("sharing", {{"type", "x"}, {"state", "y"}, {"monitor", 1}}),
         R"({"monitor":1,"state":"sharing","type":"screenState"})"},
        {AgentFrames::screenState("sharing", {{"bad", std::nan("")}}), "{}"},
        {AgentFrames::controlState("granted", ""), R"({"by":"","state":"granted","type":"controlState"})"},
        {AgentFrames::controlState("released", std::nullopt), R"({"state":"released","type":"controlState"})"},
        {AgentFrames::screenElementsError("r1", false), R"({"error":"not_sharing","requestId":"r1","type":"screenElementsResult"})"},
        {AgentFrames::screenElementsError("r1", true), R"({"error":"failed","requestId":"r1","type":"screenElementsResult"})"},
        {AgentFrames::rtcClosed(nullptr), R"({"peer":null,"type":"rtcClosed"})"},
        {AgentFrames::rtcClosed(JsonObject{{"z", 1}, {"a", "b/c"}}), R"({"peer":{"a":"b\/c","z":1},"type":"rtcClosed"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

TEST(AgentFramesTest, UnsupportedResult) {
    const auto at = sys_days{2024y / 3 / 5} + 7h + 8min + 9s + 123ms + 900us;
    EXPECT_EQ(AgentFrames::unsupportedResult(17, "printer/add", at, "Linux"),
              R"({"commandId":17,"errorCode":"UNSUPPORTED_OS","errorMessage":"Bản Ondrava cho Linux chưa làm được việc này )"
              R"((printer\/add). Việc máy in trên Linux cần nhân viên hỗ trợ trực tiếp.","executedAt":"2024-03-05T07:08:09.123Z",)"
              R"("status":"failed","success":false,"type":"result"})");
    EXPECT_EQ(AgentFrames::iso(sys_days{1999y / 12 / 31} + 23h + 59min + 59s), "1999-12-31T23:59:59.000Z");
}

TEST(StopReasonTest, Normalize) {
    const struct {
        std::optional<std::string_view> given;
        const char* expected;
    } cases[] = {
        {std::nullopt, "operator"}, {"", "operator"},           {" \t ", "operator"},
        {std::string_view("abcdefghijklmnopqrstuvwxyzabcdefghijklmno"), "operator"},  // 41 letters
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "abcdefghijklmnopqrstuvwxyzabcdefghijklmn"},
        {"no2", "operator"},        {"no-viewer", "operator"},  {"no viewer", "operator"},
        {"no_viewer\n", "operator"}, {"  NO_Viewer\t", "no_viewer"}, {"\u00a0customer\u2003", "customer"},
        {"khách", "operator"},
    };
    for (const auto& c : cases) EXPECT_EQ(StopReason::normalize(c.given), c.expected) << c.given.value_or("<absent>");
}

TEST(StopReasonTest, Describe) {
    EXPECT_EQ(StopReason::describe("session_end"), StopReason::describe("session_ended"));
    EXPECT_EQ(StopReason::describe("customer"), "anh/chị đã bấm Dừng");
    EXPECT_EQ(StopReason::describe("disconnected"), "mất kết nối tới máy chủ");
    EXPECT_EQ(StopReason::describe("policy_time_limit"), "policy time limit");
}

}  // namespace
}  // namespace ondrava
