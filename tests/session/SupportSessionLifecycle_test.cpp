#include <gtest/gtest.h>

#include "agent_core/frames/AgentFrames.h"
#include "session/SessionFixture.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

using Lifecycle = SessionFixture;

const char* const connectingText = "Đang kết nối tới máy chủ hỗ trợ…";
const char* const connectedText = "Đã kết nối. Máy này đang trong phiên hỗ trợ.";

std::string waitText(int seconds) { return "Đang thử kết nối lại sau " + std::to_string(seconds) + " giây…"; }

TEST_F(Lifecycle, StartLogsTheServerAndPostsTheJoin) {
    session->start();
    EXPECT_THAT(logTexts(), ElementsAre(std::string("Bắt đầu phiên hỗ trợ. Máy chủ: ") + apiBase));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(lastStatus(), std::make_pair(Status::connecting, std::string(connectingText)));
    ASSERT_EQ(http->pending(), 1u);
    EXPECT_EQ(http->oldest().url, std::string(apiBase) + "/api/support/agent/join");
    const Credential credential = *Credential::code("123456");
    EXPECT_EQ(http->oldest().body, credential.joinBody(installation, fixedDeviceInfo()));
}

TEST_F(Lifecycle, TheStartLineNeverShowsUserInfoOfTheServerAddress) {
    struct Case {
        const char* base;
        const char* logged;
    };
    const Case cases[] = {
        {"https://agent:s3cr%40t@support.test:8443/base", "https://support.test:8443/base"},
        {"https://agent@support.test", "https://support.test"},
        {"http://a:b@c@[::1]:19574", "http://[::1]:19574"},
        {"HTTPS://:s3cret@support.test?x=1#f", "HTTPS://support.test?x=1#f"},
        // Not a valid URL, but it still must not leak.
        {"https://agent:s3 cret@support.test", "https://support.test"},
        {"agent:s3cret@support.test/base", "support.test/base"},
        // An "@" after the authority is no user info.
        {"https://support.test/base@2", "https://support.test/base@2"},
        {"https://support.test?to=a@b", "https://support.test?to=a@b"},
        {"support.test/a//b@c", "support.test/a//b@c"},
    };
    for (const auto& c : cases) {
        session = make(AgentConfig(c.base), *Credential::code("123456"));
        const std::size_t before = logTexts().size();
        session->start();
        ASSERT_GT(logTexts().size(), before) << c.base;
        EXPECT_EQ(logTexts()[before], std::string("Bắt đầu phiên hỗ trợ. Máy chủ: ") + c.logged) << c.base;
    }
    EXPECT_EQ(log.allLines().find("s3"), std::string::npos);
}

TEST_F(Lifecycle, InviteJoinsAtTheRedeemPath) {
    const auto invite = Credential::invite("quellin://redeem?origin=http://localhost:19574&token=qlv_0123456789abcdef");
    ASSERT_TRUE(invite);
    session = make(AgentConfig(apiBase), *invite);
    session->start();
    ASSERT_EQ(http->pending(), 1u);
    EXPECT_EQ(http->oldest().url, std::string(apiBase) + "/api/support/agent/redeem");
    EXPECT_EQ(http->oldest().body, invite->joinBody(installation, fixedDeviceInfo()));
}

TEST_F(Lifecycle, JoinOpensTheSocketAndOpeningAnnouncesTheMachine) {
    startJoined();
    ASSERT_EQ(sockets.made.size(), 1u);
    FakeAgentSocket& socket = sockets.last();
    EXPECT_EQ(socket.url, AgentConfig(apiBase).webSocketURL("tok-1"));
    EXPECT_TRUE(socket.texts.empty());
    EXPECT_EQ(statuses.size(), 1u) << "a successful join reports nothing by itself";

    socket.open();
    EXPECT_THAT(socket.texts, ElementsAre(AgentFrames::ready(installation, fixedDeviceInfo())));
    EXPECT_EQ(lastStatus(), std::make_pair(Status::connected, std::string(connectedText)));
    EXPECT_EQ(logTexts().back(), "Đã kết nối tới máy chủ hỗ trợ.");
}

TEST_F(Lifecycle, TheTokenNeverReachesTheLog) {
    FakeAgentSocket& socket = connect();
    drop(socket, 0);
    queue->advance(1s);
    drop(sockets.last(), 403);
    EXPECT_EQ(log.allLines().find("tok-1"), std::string::npos);
}

TEST_F(Lifecycle, BackOffGrowsAcrossFailedJoinsAndResetsOnlyWhenAConnectionOpens) {
    session->start();
    for (int seconds : {1, 2, 3, 5, 5, 5}) {
        const std::size_t posted = http->posted();
        ASSERT_TRUE(http->answer(503));
        EXPECT_EQ(lastStatus(), std::make_pair(Status::retrying, waitText(seconds)));
        EXPECT_EQ(logTexts().back(), "Máy chủ đang bận, đang thử lại…");
        queue->advance(std::chrono::seconds(seconds) - 1ms);
        EXPECT_EQ(http->posted(), posted) << "retried before its " << seconds << " s wait";
        queue->advance(1ms);
        EXPECT_EQ(http->posted(), posted + 1);
        EXPECT_EQ(lastStatus(), std::make_pair(Status::connecting, std::string(connectingText)));
    }
    ASSERT_TRUE(http->answer(200, R"({"agentToken":"tok-1"})"));
    sockets.last().open();
    drop(sockets.last(), 0);
    EXPECT_EQ(lastStatus(), std::make_pair(Status::retrying, waitText(1)));
}

TEST_F(Lifecycle, BackOffCountsFailedReconnectsAndRejoinsAlike) {
    FakeAgentSocket& first = connect();
    drop(first, 0);
    EXPECT_EQ(lastStatus().second, waitText(1));
    queue->advance(1s);
    drop(sockets.last(), 0);  // fails before its handshake completes
    EXPECT_EQ(lastStatus().second, waitText(2));
    queue->advance(2s);
    drop(sockets.last(), 410);
    EXPECT_EQ(lastStatus().second, waitText(3));
    queue->advance(3s);
    ASSERT_TRUE(http->answer(0));
    EXPECT_EQ(lastStatus().second, waitText(5));
    queue->advance(5s);
    ASSERT_TRUE(http->answer(200, R"({"agentToken":"tok-2"})"));
    sockets.last().open();
    drop(sockets.last(), 0);
    EXPECT_EQ(lastStatus().second, waitText(1)) << "an opened connection starts the back-off afresh";
}

TEST_F(Lifecycle, ADropKeepsTheTokenAndReconnectsWithoutJoining) {
    FakeAgentSocket& socket = connect();
    drop(socket, 0);
    EXPECT_EQ(logTexts().back(), "Mất kết nối, đang nối lại…");
    EXPECT_THAT(screen->stops, ElementsAre("disconnected"));
    EXPECT_EQ(screen->stopsWithBy, 0);

    queue->advance(1s);
    EXPECT_EQ(http->posted(), 1u);
    ASSERT_EQ(sockets.made.size(), 2u);
    EXPECT_EQ(sockets.last().url, AgentConfig(apiBase).webSocketURL("tok-1"));
    EXPECT_EQ(statuses.back().first, Status::retrying) << "reopening reports nothing until it opens";
    sockets.last().open();
    EXPECT_EQ(lastStatus(), std::make_pair(Status::connected, std::string(connectedText)));
    EXPECT_EQ(sockets.last().texts.front(), AgentFrames::ready(installation, fixedDeviceInfo()));
}

class RefusedHandshake : public SessionFixture, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedHandshake, DropsTheTokenAndJoinsAgain) {
    const int status = GetParam();
    FakeAgentSocket& socket = connect();
    drop(socket, status);
    EXPECT_EQ(logTexts().back(), "Phiên cần vào lại (HTTP " + std::to_string(status) + ").");
    EXPECT_EQ(lastStatus(), std::make_pair(Status::retrying, waitText(1)));

    queue->advance(1s);
    EXPECT_EQ(lastStatus(), std::make_pair(Status::connecting, std::string(connectingText)));
    ASSERT_EQ(http->pending(), 1u);
    EXPECT_EQ(sockets.made.size(), 1u);
    ASSERT_TRUE(http->answer(200, R"({"agentToken":"tok-2"})"));
    EXPECT_EQ(sockets.last().url, AgentConfig(apiBase).webSocketURL("tok-2"));
}

TEST_P(RefusedHandshake, EndsWhenTheCredentialIsNoLongerGood) {
    drop(connect(), GetParam());
    queue->advance(1s);
    ASSERT_TRUE(http->answer(404, R"({"error":"Mã hỗ trợ đã hết hạn."})"));
    EXPECT_TRUE(session->ended());
    EXPECT_THAT(endings, ElementsAre("Mã hỗ trợ đã hết hạn."));
}

INSTANTIATE_TEST_SUITE_P(Statuses, RefusedHandshake, ::testing::Values(401, 403, 404, 410));

TEST_F(Lifecycle, ARefusedJoinEndsWithTheServersText) {
    session->start();
    ASSERT_TRUE(http->answer(404, R"({"error":"Mã không đúng."})"));
    EXPECT_EQ(logTexts().back(), "[lỗi] Mã không đúng.");
    EXPECT_EQ(lastStatus(), std::make_pair(Status::ended, std::string("Mã không đúng.")));
    EXPECT_THAT(endings, ElementsAre("Mã không đúng."));
    EXPECT_TRUE(session->ended());
    EXPECT_TRUE(sockets.made.empty());
}

TEST_F(Lifecycle, AnAddressThatFormsNoUrlEndsAtOnce) {
    // A name and password in the address are never sent: such an address is as unusable as no URL at all.
    for (const char* base : {"not a url", "https://agent:s3cret@support.test"}) {
        endings.clear();
        session = make(AgentConfig(base), *Credential::code("1234"));
        session->start();
        EXPECT_EQ(http->posted(), 0u) << base;
        EXPECT_THAT(endings, ElementsAre("Địa chỉ máy chủ không đúng.")) << base;
        EXPECT_EQ(lastStatus(), std::make_pair(Status::ended, std::string("Địa chỉ máy chủ không đúng."))) << base;
    }
    EXPECT_EQ(log.allLines().find("s3cret"), std::string::npos);
}

TEST_F(Lifecycle, FirstPingAfterOneSecondThenEveryFiveWithTheRoundTrip) {
    FakeAgentSocket& socket = connect();
    socket.texts.clear();
    queue->advance(999ms);
    EXPECT_TRUE(socket.texts.empty());
    queue->advance(1ms);
    EXPECT_THAT(socket.texts, ElementsAre(AgentFrames::ping(std::nullopt)));

    queue->advance(42ms);
    socket.receive(R"({"type":"pong"})");
    socket.receive(R"({"type":"pong"})");  // no ping outstanding: changes nothing
    queue->advance(5s - 1s - 42ms);
    EXPECT_THAT(socket.texts, ElementsAre(AgentFrames::ping(std::nullopt), AgentFrames::ping(42)));

    queue->advance(100ms);
    socket.receive(R"({"type":"pong"})");
    queue->advance(5s);
    EXPECT_EQ(socket.texts.back(), AgentFrames::ping(100));
}

TEST_F(Lifecycle, TheRoundTripSurvivesAReconnectAndPingsStopWithTheConnection) {
    FakeAgentSocket& first = connect();
    queue->advance(1s + 250ms);
    first.receive(R"({"type":"pong"})");
    drop(first, 0);
    queue->advance(30s);
    EXPECT_EQ(queue->activeTimers(), 0u) << "no ping timer and no retry left while the new socket connects";

    FakeAgentSocket& second = sockets.last();
    second.open();
    second.texts.clear();
    queue->advance(1s);
    EXPECT_THAT(second.texts, ElementsAre(AgentFrames::ping(250)));
}

struct ByeCase {
    const char* message;
    const char* text;
};

class Goodbye : public SessionFixture, public ::testing::WithParamInterface<ByeCase> {};

TEST_P(Goodbye, EndsWithTheReasonsText) {
    FakeAgentSocket& socket = connect();
    socket.receive(GetParam().message);
    EXPECT_TRUE(session->ended());
    EXPECT_EQ(lastStatus(), std::make_pair(Status::ended, std::string(GetParam().text)));
    EXPECT_THAT(endings, ElementsAre(GetParam().text));
    EXPECT_TRUE(socket.closedByOwner);

    queue->runPending();
    queue->advance(60s);
    EXPECT_THAT(screen->stops, ElementsAre("session_ended", "disconnected"));
    EXPECT_EQ(sockets.made.size(), 1u);
    EXPECT_EQ(http->posted(), 1u);
    EXPECT_EQ(endings.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, Goodbye,
    ::testing::Values(
        ByeCase{R"({"type":"bye","reason":"closed"})", "Nhân viên đã kết thúc phiên hỗ trợ. Cảm ơn anh/chị!"},
        ByeCase{R"({"type":"bye","reason":"expired"})", "Phiên hỗ trợ đã hết hạn. Nhập mã mới nếu cần hỗ trợ tiếp."},
        ByeCase{R"({"type":"bye","reason":"replaced_by_new_connection"})", "Máy này đã kết nối lại ở một cửa sổ khác."},
        ByeCase{R"({"type":"bye","reason":"unauthorized"})", "Mã hỗ trợ không còn hiệu lực. Vui lòng lấy mã mới."},
        ByeCase{R"({"type":"bye","reason":"CLOSED"})", "Phiên hỗ trợ đã kết thúc."},
        ByeCase{R"({"type":"bye","reason":7})", "Phiên hỗ trợ đã kết thúc."},
        ByeCase{R"({"type":"bye"})", "Phiên hỗ trợ đã kết thúc."}));

TEST_F(Lifecycle, EndStopsTheCoordinatorAsTheCustomerThenAsTheSessionEnd) {
    FakeAgentSocket& socket = connect();
    std::vector<std::string> stopsWhenEnded;
    session->onEnded = [&](const std::string& text) {
        endings.push_back(text);
        stopsWhenEnded = screen->stops;
    };
    session->end();
    EXPECT_THAT(stopsWhenEnded, ElementsAre("customer", "session_ended"));
    EXPECT_EQ(screen->stopsWithBy, 0);
    EXPECT_TRUE(socket.closedByOwner);
    EXPECT_EQ(lastStatus(), std::make_pair(Status::ended, std::string("Anh/chị đã kết thúc phiên hỗ trợ.")));

    const std::size_t reported = statuses.size();
    session->end();
    queue->runPending();
    EXPECT_EQ(statuses.size(), reported);
    EXPECT_THAT(endings, ElementsAre("Anh/chị đã kết thúc phiên hỗ trợ."));
}

TEST_F(Lifecycle, EndAfterGoodbyeReportsNothingMore) {
    connect().receive(R"({"type":"bye","reason":"closed"})");
    const std::size_t reported = statuses.size();
    session->end();
    EXPECT_EQ(statuses.size(), reported);
    EXPECT_EQ(endings.size(), 1u);
    EXPECT_EQ(screen->stops, std::vector<std::string>{"session_ended"});
}

TEST_F(Lifecycle, EndWhileARetryWaitsCancelsIt) {
    session->start();
    ASSERT_TRUE(http->answer(503));
    session->end();
    const std::size_t reported = statuses.size();
    queue->advance(60s);
    EXPECT_EQ(statuses.size(), reported);
    EXPECT_EQ(http->posted(), 1u);
    EXPECT_THAT(endings, ElementsAre("Anh/chị đã kết thúc phiên hỗ trợ."));
    EXPECT_EQ(queue->activeTimers(), 0u);
}

TEST_F(Lifecycle, AJoinAnswerAfterTheEndIsIgnored) {
    session->start();
    session->end();
    ASSERT_TRUE(http->answer(200, R"({"agentToken":"tok-1"})"));
    EXPECT_TRUE(sockets.made.empty());
    EXPECT_EQ(endings.size(), 1u);
}

TEST_F(Lifecycle, DestroyingTheSessionSendsNothingAndCallsNothing) {
    FakeAgentSocket& socket = connect();
    const std::size_t reported = statuses.size();
    const std::size_t sent = socket.texts.size();
    session.reset();
    queue->advance(30s);
    socket.receive(R"({"type":"bye","reason":"closed"})");
    socket.drop(0);
    queue->runPending();
    EXPECT_FALSE(socket.closedByOwner);
    EXPECT_EQ(socket.texts.size(), sent);
    EXPECT_EQ(statuses.size(), reported);
    EXPECT_TRUE(endings.empty());
}

TEST_F(Lifecycle, AJoinAnswerAfterTheSessionIsGoneIsDropped) {
    session->start();
    session.reset();
    ASSERT_TRUE(http->answer(200, R"({"agentToken":"tok-1"})"));
    EXPECT_TRUE(sockets.made.empty());
}

TEST_F(Lifecycle, HelloLogsTheSessionNumberOnlyWhenItIsAnInteger) {
    FakeAgentSocket& socket = connect();
    socket.receive(R"({"type":"hello","sessionId":1234})");
    EXPECT_EQ(logTexts().back(), "Phiên hỗ trợ #1234.");
    const std::size_t lines = logTexts().size();
    socket.receive(R"({"type":"hello","sessionId":"1234"})");
    socket.receive(R"({"type":"hello"})");
    EXPECT_EQ(logTexts().size(), lines);
}

TEST_F(Lifecycle, MalformedMessagesAreDroppedSilently) {
    FakeAgentSocket& socket = connect();
    const std::size_t lines = logTexts().size();
    const std::size_t sent = socket.texts.size();
    for (const char* text : {"not json", "[1,2]", "null", "{}", R"({"type":""})", R"({"type":5})",
                             R"({"type":"bye")", "\xff\xfe"}) {
        socket.receive(text);
    }
    EXPECT_EQ(logTexts().size(), lines);
    EXPECT_EQ(socket.texts.size(), sent);
    EXPECT_TRUE(screen->handled.empty());
    EXPECT_FALSE(session->ended());
}

TEST_F(Lifecycle, TypesMatchExactly) {
    FakeAgentSocket& socket = connect();
    socket.receive(R"({"type":"Bye","reason":"closed"})");
    socket.receive(R"({"type":"PONG"})");
    EXPECT_FALSE(session->ended());
    ASSERT_EQ(screen->handled.size(), 2u);
    EXPECT_EQ(screen->handled[0].type, "Bye");
}

}  // namespace
}  // namespace ondrava::test
