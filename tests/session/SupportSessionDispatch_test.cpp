#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent_core/frames/AgentFrames.h"
#include "agent_core/json/Json.h"
#include "session/SessionFixture.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class Dispatch : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        socket = &connect();
        socket->texts.clear();
    }
    FakeAgentSocket* socket = nullptr;
};

struct CommandCase {
    const char* message;
    std::int64_t id;
    const char* command;
    const char* logged = nullptr;  // the name as the log shows it, when it differs
};

class Commands : public Dispatch, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, AreLoggedAndAnsweredAsUnsupported) {
    const CommandCase& c = GetParam();
    socket->receive(c.message);
    EXPECT_EQ(logTexts().back(),
              std::string("Nhân viên yêu cầu ") + (c.logged ? c.logged : c.command) + " — bản Hệ Thử chưa làm được việc này.");
    EXPECT_THAT(socket->texts, ElementsAre(AgentFrames::unsupportedResult(c.id, c.command, queue->wallNow(), "Hệ Thử")));
    EXPECT_TRUE(screen->handled.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Members, Commands,
    ::testing::Values(CommandCase{R"({"type":"command"})", 0, "?"},
                      CommandCase{R"({"type":"command","commandId":17,"command":"printer.add"})", 17, "printer.add"},
                      CommandCase{R"({"type":"command","commandId":"17","command":5})", 0, "?"},
                      CommandCase{R"({"type":"command","commandId":9.9,"command":""})", 9, ""},
                      CommandCase{R"({"type":"command","commandId":-2.5,"command":"x"})", -2, "x"},
                      CommandCase{R"({"type":"command","commandId":1e300,"command":"x"})", 0, "x"},
                      // A name that would forge a line of the agent's own, or turn the sentence around.
                      CommandCase{R"({"type":"command","commandId":3,"command":"x\n12:00:00  Anh/chị đã kết thúc phiên hỗ trợ.\n"})",
                                  3, "x\n12:00:00  Anh/chị đã kết thúc phiên hỗ trợ.\n",
                                  "x 12:00:00  Anh/chị đã kết thúc phiên hỗ trợ. "},
                      CommandCase{R"({"type":"command","commandId":4,"command":"in\u202e"})", 4, "in\u202e", "in"}));

TEST_F(Dispatch, MediaRequestsAreRefusedEchoingThePeer) {
    for (const auto& [message, peer] : std::vector<std::pair<const char*, JsonValue>>{
             {R"({"type":"rtcStart"})", JsonValue(nullptr)},
             {R"({"type":"rtcStart","peer":null})", JsonValue(nullptr)},
             {R"({"type":"rtcStart","peer":"staff-2"})", JsonValue("staff-2")},
             {R"({"type":"rtcStart","peer":{"z":1,"a":[true]}})",
              JsonValue(JsonObject{{"z", 1}, {"a", JsonArray{JsonValue(true)}}})}}) {
        socket->texts.clear();
        const std::size_t lines = logTexts().size();
        socket->receive(message);
        EXPECT_THAT(socket->texts, ElementsAre(AgentFrames::rtcClosed(peer))) << message;
        EXPECT_EQ(logTexts().size(), lines);
    }
    EXPECT_EQ(socket->texts.back(), R"({"peer":{"a":[true],"z":1},"type":"rtcClosed"})");
}

TEST_F(Dispatch, EverythingElseReachesTheCoordinatorUntouched) {
    const std::size_t lines = logTexts().size();
    socket->receive(R"({"type":"screenStart","monitor":1,"fps":2})");
    socket->receive(R"({"type":"somethingNew","x":[1]})");
    ASSERT_EQ(screen->handled.size(), 2u);
    EXPECT_EQ(screen->handled[0].type, "screenStart");
    EXPECT_EQ(screen->handled[0].raw, *Json::object(R"({"type":"screenStart","monitor":1,"fps":2})"));
    EXPECT_EQ(screen->handled[1].type, "somethingNew");
    EXPECT_TRUE(socket->texts.empty());
    EXPECT_EQ(logTexts().size(), lines);
}

TEST_F(Dispatch, ThePromptIsPutToTheCustomerWithItsTextAndOptions) {
    socket->receive(R"({"type":"prompt","promptId":"p1","text":"Cho phép khởi động lại?","timeoutMs":30000,
        "options":[{"id":"ok","label":"Đồng ý"},{"id":"later","label":"Để sau"}]})");
    ASSERT_EQ(prompts->open.size(), 1u);
    const auto& question = prompts->open.front();
    EXPECT_EQ(question.title, "Nhân viên hỗ trợ hỏi");
    EXPECT_EQ(question.text, "Cho phép khởi động lại?");
    EXPECT_THAT(question.options, ElementsAre(PromptOption{"ok", "Đồng ý"}, PromptOption{"later", "Để sau"}));
    EXPECT_EQ(question.timeout, 30s);
}

TEST_F(Dispatch, APromptWithoutAStringIdIsDropped) {
    socket->receive(R"({"type":"prompt","text":"?"})");
    socket->receive(R"({"type":"prompt","promptId":7,"text":"?"})");
    EXPECT_TRUE(prompts->open.empty());
    EXPECT_TRUE(socket->texts.empty());
    EXPECT_TRUE(screen->handled.empty());
}

struct OptionsCase {
    const char* options;  // JSON of the options member, or empty for none
    std::vector<PromptOption> offered;
};

class PromptOptions : public Dispatch, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(PromptOptions, KeepOnlyObjectsWithStringIdAndLabel) {
    std::string message = R"({"type":"prompt","promptId":"p")";
    if (*GetParam().options) message += std::string(R"(,"options":)") + GetParam().options;
    socket->receive(message + "}");
    ASSERT_EQ(prompts->open.size(), 1u);
    EXPECT_EQ(prompts->open.front().options, GetParam().offered);
    EXPECT_EQ(prompts->open.front().text, "");
}

const std::vector<PromptOption> yesNo{{"yes", "Có"}, {"no", "Không"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, PromptOptions,
    ::testing::Values(
        OptionsCase{"", yesNo}, OptionsCase{"[]", yesNo}, OptionsCase{R"({"id":"a","label":"A"})", yesNo},
        OptionsCase{R"("yes")", yesNo},
        OptionsCase{R"([{"id":"a","label":"A"},{"id":"b"},{"label":"C"},{"id":1,"label":"D"},"e",null,
                        {"id":"","label":""}])",
                    {{"a", "A"}, {"", ""}}},
        OptionsCase{R"([{"id":"x"},{"id":"y","label":null}])", yesNo},
        OptionsCase{R"([{"id":"1","label":"1"},{"id":"2","label":"2"},{"id":"3","label":"3"},
                        {"id":"4","label":"4"},{"id":"5","label":"5"}])",
                    {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}}}));

struct TimeoutCase {
    const char* timeoutMs;  // JSON value, or empty for none
    Duration expected;
};

class PromptTimeouts : public Dispatch, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(PromptTimeouts, AreClampedBetweenFiveSecondsAndTenMinutes) {
    std::string message = R"({"type":"prompt","promptId":"p")";
    if (*GetParam().timeoutMs) message += std::string(R"(,"timeoutMs":)") + GetParam().timeoutMs;
    socket->receive(message + "}");
    ASSERT_EQ(prompts->open.size(), 1u);
    EXPECT_EQ(prompts->open.front().timeout, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PromptTimeouts,
                         ::testing::Values(TimeoutCase{"", 60s}, TimeoutCase{R"("9000")", 60s},
                                           TimeoutCase{"true", 60s}, TimeoutCase{"1000", 5s},
                                           TimeoutCase{"2000", 5s}, TimeoutCase{"0", 5s}, TimeoutCase{"-40", 5s},
                                           TimeoutCase{"7500", 7500ms}, TimeoutCase{"120000", 120s},
                                           TimeoutCase{"900000", 600s}, TimeoutCase{"3600000", 600s},
                                           TimeoutCase{"1e300", 600s}, TimeoutCase{"-1e300", 5s},
                                           TimeoutCase{"1e-300", 5s}));

struct AnswerCase {
    std::optional<std::string> answer;
    const char* sent;
};

class PromptAnswers : public Dispatch, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(PromptAnswers, GoBackOnceWithDismissedOnlyWhenThereIsNoAnswer) {
    socket->receive(R"({"type":"prompt","promptId":"p-9","text":"?"})");
    ASSERT_TRUE(prompts->answer(GetParam().answer));
    EXPECT_THAT(socket->texts, ElementsAre(GetParam().sent));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromptAnswers,
    ::testing::Values(AnswerCase{"yes", R"({"answerId":"yes","dismissed":false,"promptId":"p-9","type":"promptAnswer"})"},
                      AnswerCase{std::nullopt, R"({"dismissed":true,"promptId":"p-9","type":"promptAnswer"})"},
                      AnswerCase{"", R"({"dismissed":false,"promptId":"p-9","type":"promptAnswer"})"}));

TEST_F(Dispatch, AFloodOfPromptsOpensAFewAndAnswersTheRestAsClosedAtOnce) {
    const auto prompt = [&](const std::string& id) {
        socket->receive(R"({"type":"prompt","promptId":")" + id + R"(","text":"?"})");
    };
    const auto dismissed = [](const std::string& id) {
        return AgentFrames::promptAnswer(id, std::nullopt, true);
    };
    for (const char* id : {"p1", "p2", "p3", "p4", "p5"}) prompt(id);
    ASSERT_EQ(prompts->open.size(), 3u);
    EXPECT_THAT(socket->texts, ElementsAre(dismissed("p4"), dismissed("p5")));

    // An answer, whatever it is, frees its place for the next question.
    socket->texts.clear();
    ASSERT_TRUE(prompts->answer("yes"));
    prompt("p6");
    prompt("p7");
    EXPECT_EQ(prompts->open.size(), 3u);
    EXPECT_THAT(socket->texts, ElementsAre(AgentFrames::promptAnswer("p1", "yes", false), dismissed("p7")));

    // Questions answered while the connection is down free their places too.
    drop(*socket, 0);
    ASSERT_TRUE(prompts->answer("yes"));
    ASSERT_TRUE(prompts->answer(std::nullopt));
    queue->advance(1s);
    socket = &sockets.last();
    socket->open();
    socket->texts.clear();
    prompt("p8");
    prompt("p9");
    prompt("p10");
    EXPECT_EQ(prompts->open.size(), 3u);
    EXPECT_THAT(socket->texts, ElementsAre(dismissed("p10")));
}

TEST_F(Dispatch, AnAnswerAfterTheConnectionDroppedIsLost) {
    socket->receive(R"({"type":"prompt","promptId":"p"})");
    drop(*socket, 0);
    ASSERT_TRUE(prompts->answer("yes"));
    EXPECT_TRUE(socket->texts.empty());
}

TEST_F(Dispatch, TheQuestionsOfAnEndedSessionLeaveTheScreenUnanswered) {
    socket->receive(R"({"type":"prompt","promptId":"p1"})");
    socket->receive(R"({"type":"prompt","promptId":"p2"})");
    ASSERT_EQ(prompts->open.size(), 2u);
    socket->receive(R"({"type":"bye","reason":"closed"})");
    EXPECT_TRUE(prompts->open.empty());
    for (const auto& text : socket->texts) EXPECT_EQ(text.find("promptAnswer"), std::string::npos) << text;
}

TEST_F(Dispatch, AnAnswerAfterTheSessionIsGoneIsDropped) {
    socket->receive(R"({"type":"prompt","promptId":"p"})");
    session.reset();
    ASSERT_TRUE(prompts->answer("yes"));
    EXPECT_TRUE(socket->texts.empty());
}

TEST_F(Dispatch, TheCoordinatorsTextSendUsesTheCurrentConnection) {
    screen->sendText(R"({"type":"screenState","state":"asking"})");
    EXPECT_THAT(socket->texts, ElementsAre(R"({"type":"screenState","state":"asking"})"));

    drop(*socket, 0);
    screen->sendText("lost");
    EXPECT_TRUE(socket->texts.size() == 1u);

    queue->advance(1s);
    FakeAgentSocket& next = sockets.last();
    next.open();
    next.texts.clear();
    screen->sendText("again");
    EXPECT_THAT(next.texts, ElementsAre("again"));
}

TEST_F(Dispatch, TheCoordinatorsBinarySendTellsWhetherTheTransportTookTheFrame) {
    EXPECT_TRUE(screen->sendBinary("frame-1"));
    socket->acceptBinary = false;
    EXPECT_FALSE(screen->sendBinary("frame-2"));
    EXPECT_THAT(socket->binaries(), ElementsAre("frame-1"));

    drop(*socket, 0);
    EXPECT_FALSE(screen->sendBinary("frame-3"));

    auto send = screen->sendBinary;
    session.reset();
    EXPECT_FALSE(send("frame-4"));
}

TEST_F(Dispatch, BinarySendsFromAnotherThreadSurviveReconnects) {
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    auto send = screen->sendBinary;
    std::thread capture([&] {
        while (!stop) accepted += send("frame") ? 1 : 0;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (int round = 0; round < 200 || (accepted < 100 && std::chrono::steady_clock::now() < deadline); ++round) {
        drop(sockets.last(), 0);
        queue->advance(1s);
        sockets.last().open();
    }
    session.reset();
    stop = true;
    capture.join();
    EXPECT_GT(accepted.load(), 0);
}

}  // namespace
}  // namespace ondrava::test
