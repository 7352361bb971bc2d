/*
 * Drives a SupportSession end to end against a real development server, using the real Qt main
 * queue, network thread and Beast sockets, with fakes only for the screen, prompts and platform
 * texts. Each test gets its own server through the fixture. A test creates a session through the
 * control API and connects, then makes the server drop, expire, restart or end things. It then
 * checks the statuses, endings, log lines and what the server recorded. The last two tests
 * exercise RemoteCodeClient's support-code flow instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "agent_core/json/Json.h"
#include "app/base/QtMainQueue.h"
#include "app/session/SupportSession.h"
#include "app/ui/RemoteCodeClient.h"
#include "e2e/DevServerProcess.h"
#include "fakes/FakePlatformTexts.h"
#include "fakes/FakePromptAsker.h"
#include "fakes/FakeScreenSharePort.h"
#include "platform/net/BeastAgentSocket.h"
#include "platform/net/BeastHttpClient.h"
#include "platform/net/NetworkThread.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;
using Status = SupportSession::Status;
using ::testing::ElementsAre;
using ::testing::Pair;

// The agent as the application composes it, on the real Qt main queue and the Beast transport, against a
// development server started for each test.
class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // argc and argv are static because QCoreApplication keeps referring to them. The
        // application is made once and shared by every test in the process.
        static int argc = 1;
        static char name[] = "e2e_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        // Native user settings are redirected into this test's temporary directory, so whatever
        // the agent stores does not carry over into the next test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.path());
        // server_ is a member, so the server was already started by the fixture's constructor; a
        // server that never reported its port stops the test here.
        ASSERT_TRUE(server_.running()) << "ondrava-devserver did not start";
    }

    void TearDown() override {
        // The session is ended and released first, so its sockets can close while the network
        // thread is still alive.
        if (session && !session->ended()) session->end();
        session.reset();
        // Every socket lets go of the network thread once its connection has finished closing.
        EXPECT_TRUE(waitForQt([&] { return network.use_count() <= 2; }, 15s));
    }

    std::shared_ptr<SupportSession> makeSession(const Credential& credential) {
        auto fake = std::make_unique<FakeScreenSharePort>();
        // Ownership of the fake moves into the services; the raw pointer stays usable for as long
        // as the session lives.
        screen = fake.get();
        SupportSession::Services services;
        services.queue = queue;
        services.http = http;
        services.makeSocket = makeBeastAgentSocketFactory(network, queue);
        services.screen = std::move(fake);
        services.prompts = prompts;
        services.log = &log;
        services.texts = std::make_shared<FakePlatformTexts>();
        auto made = SupportSession::create(AgentConfig(server_.apiBase()), credential, std::move(services));
        // Statuses and endings are recorded in arrival order, and several tests match them
        // exactly.
        made->onStatus = [this](Status status, const std::string& text) { statuses.emplace_back(status, text); };
        made->onEnded = [this](const std::string& text) { endings.push_back(text); };
        return made;
    }

    // A new support session on the server; its code and id.
    JsonObject createServerSession() {
        // Posts with the default "{}" body.
        const auto reply = server_.post("/control/sessions");
        EXPECT_EQ(reply.status, 200);
        return reply.body.value_or(JsonObject{});
    }

    bool connectedTimes(std::size_t times, std::chrono::milliseconds timeout = 15s) {
        return waitForQt(
            [&] {
                // Counts every connected status recorded so far. Tests clear statuses first when
                // they want only those that follow an event.
                return std::count_if(statuses.begin(), statuses.end(),
                                     [](const auto& s) { return s.first == Status::connected; }) >=
                       static_cast<std::ptrdiff_t>(times);
            },
            timeout);
    }

    // The server's record of the one agent of a session.
    std::optional<JsonObject> agentOf(std::int64_t sessionId) {
        const auto reply = server_.get("/control/agents");
        const auto agents = reply.body ? reply.body->array("agents") : std::nullopt;
        if (!agents) return std::nullopt;
        for (const JsonValue& agent : *agents) {
            // integer returns an optional, so an agent with no sessionId never matches.
            if (agent.asObject() && agent.asObject()->integer("sessionId") == sessionId) return *agent.asObject();
        }
        return std::nullopt;
    }

    // What the agent sent, as parsed messages of one type, oldest first.
    std::vector<JsonObject> sent(std::int64_t agentId, const std::string& type) {
        std::vector<JsonObject> out;
        const auto reply = server_.get("/control/agents/" + std::to_string(agentId) + "/messages?type=" + type);
        const auto messages = reply.body ? reply.body->array("messages") : std::nullopt;
        if (!messages) return out;
        for (const JsonValue& m : *messages) {
            const auto text = m.asObject() ? m.asObject()->string("text") : std::nullopt;
            if (auto parsed = text ? Json::object(*text) : std::nullopt) out.push_back(std::move(*parsed));
        }
        return out;
    }

    bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
        return waitForQtPaced(condition, timeout);
    }

    // Asks the server for a support code; absent (with a failed expectation) when none comes.
    std::optional<RemoteCodeClient::Code> createCode(const RemoteCodeClient& client) {
        std::optional<std::variant<RemoteCodeClient::Code, RemoteCodeClient::Failure>> created;
        // created stays empty until the callback runs, so an empty value after the wait means no
        // answer came in time.
        client.create([&](auto result) { created = std::move(result); });
        EXPECT_TRUE(waitForQt([&] { return created.has_value(); }));
        if (!created || !std::holds_alternative<RemoteCodeClient::Code>(*created)) {
            ADD_FAILURE() << "no support code was created";
            return std::nullopt;
        }
        return std::get<RemoteCodeClient::Code>(*created);
    }

    // Starts a session with a fresh server code and waits until it is connected; the server's agent id.
    std::int64_t connectByCode(std::int64_t& sessionId) {
        const JsonObject created = createServerSession();
        // A missing id becomes -1, so agentOf finds nothing and the expectations below fail rather
        // than the test crashing.
        sessionId = created.integer("sessionId").value_or(-1);
        const auto code = created.string("code");
        EXPECT_TRUE(code);
        session = makeSession(*Credential::code(code.value_or("")));
        session->start();
        // statuses start empty for a new session, so one connected status means this session has
        // connected.
        EXPECT_TRUE(connectedTimes(1));
        const auto agent = agentOf(sessionId);
        EXPECT_TRUE(agent);
        return agent ? agent->integer("agentId").value_or(-1) : -1;
    }

    QTemporaryDir home_;
    DevServerProcess server_;

public:
    // The fixture holds the queue, network thread and HTTP client itself, so they outlive the
    // session and TearDown can watch the network thread's owner count.
    std::shared_ptr<QtMainQueue> queue = std::make_shared<QtMainQueue>();
    std::shared_ptr<NetworkThread> network = std::make_shared<NetworkThread>();
    std::shared_ptr<BeastHttpClient> http = std::make_shared<BeastHttpClient>(network, queue);
    std::shared_ptr<FakePromptAsker> prompts = std::make_shared<FakePromptAsker>();
    AgentLog log;
    FakeScreenSharePort* screen = nullptr;
    std::vector<std::pair<Status, std::string>> statuses;
    std::vector<std::string> endings;
    std::shared_ptr<SupportSession> session;
};

TEST_F(EndToEnd, JoinsByCodeAnnouncesTheMachineAndMeasuresTheRoundTrip) {
    std::int64_t sessionId = 0;
    const std::int64_t agentId = connectByCode(sessionId);
    // The statuses are matched exactly, so any extra status, such as a retry, fails the test.
    EXPECT_THAT(statuses, ElementsAre(Pair(Status::connecting, "Đang kết nối tới máy chủ hỗ trợ…"),
                                      Pair(Status::connected, "Đã kết nối. Máy này đang trong phiên hỗ trợ.")));

    // "connected" means the socket is open; the ready message may still be on its way to the server.
    std::optional<JsonObject> agent;
    // agent is reassigned on each try, so the checks below read the record that first showed the
    // ready message.
    ASSERT_TRUE(eventually([&] { return (agent = agentOf(sessionId)) && agent->object("ready"); }));
    EXPECT_EQ(agent->string("joinedWith"), "code");
    EXPECT_EQ(agent->string("installationId"), Machine::installationId());
    const auto ready = agent->object("ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->string("deviceInstallationId"), Machine::installationId());
    EXPECT_EQ(ready->object("deviceInfo"), Machine::deviceInfo());
    // The log line names the server's session id.
    EXPECT_TRUE(eventually([&] { return log.allLines().find("Phiên hỗ trợ #" + std::to_string(sessionId) + ".") !=
                                        std::string::npos; }));

    // The first ping carries no round trip; the one five seconds after opening carries the first's.
    std::vector<JsonObject> pings;
    // The wait leaves room for the second ping. Its round trip must be non-negative and under five
    // seconds.
    ASSERT_TRUE(eventually([&] { return (pings = sent(agentId, "ping")).size() >= 2; }, 10s));
    EXPECT_FALSE(pings[0].contains("rttMs"));
    const auto rtt = pings[1].integer("rttMs");
    ASSERT_TRUE(rtt);
    EXPECT_GE(*rtt, 0);
    EXPECT_LT(*rtt, 5000);
}

TEST_F(EndToEnd, JoinsByInviteLink) {
    const JsonObject created = createServerSession();
    const auto link = created.string("inviteLink");
    ASSERT_TRUE(link);
    const auto invite = Credential::invite(*link);
    // Credential::invite returns an empty optional when it does not accept the link.
    ASSERT_TRUE(invite) << "the server's invite link is not accepted";
    session = makeSession(*invite);
    session->start();
    ASSERT_TRUE(connectedTimes(1));
    const auto agent = agentOf(created.integer("sessionId").value_or(-1));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->string("joinedWith"), "invite");
}

TEST_F(EndToEnd, AnExpiredTokenIsRefusedAtTheHandshakeAndTheSessionJoinsAgain) {
    std::int64_t sessionId = 0;
    const std::int64_t agentId = connectByCode(sessionId);
    statuses.clear();
    // The server expires the agent's token and closes the connection. The log checked below shows
    // the reopen refused with HTTP 410 before the session joins again.
    const auto reply = server_.post("/control/agents/" + std::to_string(agentId) + "/expire", R"({"disconnect":true})");
    ASSERT_EQ(reply.status, 200);
    ASSERT_TRUE(connectedTimes(1, 20s));
    // The retry delay grows from 1 to 2 seconds between the two retrying statuses, and only the
    // new join goes through connecting.
    EXPECT_THAT(statuses, ElementsAre(Pair(Status::retrying, "Đang thử kết nối lại sau 1 giây…"),
                                      Pair(Status::retrying, "Đang thử kết nối lại sau 2 giây…"),
                                      Pair(Status::connecting, "Đang kết nối tới máy chủ hỗ trợ…"),
                                      Pair(Status::connected, "Đã kết nối. Máy này đang trong phiên hỗ trợ.")));
    EXPECT_NE(log.allLines().find("Mất kết nối, đang nối lại…"), std::string::npos);
    EXPECT_NE(log.allLines().find("Phiên cần vào lại (HTTP 410)."), std::string::npos);
    const auto agent = agentOf(sessionId);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->string("token"), "valid");
    // The server counts two connections, and afterwards the record holds a valid token again.
    EXPECT_EQ(agent->integer("connections"), 2);
    EXPECT_EQ(screen->stops, std::vector<std::string>(2, "disconnected"));
}

TEST_F(EndToEnd, ADroppedConnectionIsReopenedWithTheSameToken) {
    std::int64_t sessionId = 0;
    const std::int64_t agentId = connectByCode(sessionId);
    statuses.clear();
    ASSERT_EQ(server_.post("/control/agents/" + std::to_string(agentId) + "/drop").status, 200);
    ASSERT_TRUE(connectedTimes(1));
    // After a plain drop the token still works, so one retry leads straight to connected with no
    // connecting status.
    EXPECT_THAT(statuses, ElementsAre(Pair(Status::retrying, "Đang thử kết nối lại sau 1 giây…"),
                                      Pair(Status::connected, "Đã kết nối. Máy này đang trong phiên hỗ trợ.")));
    const auto agent = agentOf(sessionId);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->integer("connections"), 2);
}

TEST_F(EndToEnd, AServerMessageOverFourMebibytesEndsTheConnectionNotTheSession) {
    std::int64_t sessionId = 0;
    const std::int64_t agentId = connectByCode(sessionId);
    statuses.clear();
    const std::string send = "/control/agents/" + std::to_string(agentId) + "/send";
    // 4194305 is 4 MiB (4194304 bytes) plus one: a single byte over four mebibytes.
    ASSERT_EQ(server_.post(send, R"({"fillerBytes":4194305})").status, 200);
    ASSERT_TRUE(connectedTimes(1));
    // Only the first status after the oversized message is checked: a retry, not an ending.
    EXPECT_EQ(statuses.front(), std::make_pair(Status::retrying, std::string("Đang thử kết nối lại sau 1 giây…")));
    EXPECT_FALSE(session->ended());
}

TEST_F(EndToEnd, AfterAServerRestartTheForgottenCodeEndsTheSession) {
    std::int64_t sessionId = 0;
    connectByCode(sessionId);
    // After the restart the server has forgotten the code, so the rejoin is refused with HTTP 401
    // and the session ends with exactly one ending.
    ASSERT_EQ(server_.post("/control/restart").status, 200);
    ASSERT_TRUE(waitForQt([&] { return !endings.empty(); }, 20s));
    const std::string refused = "Mã hỗ trợ không đúng. Anh/chị kiểm tra lại mã nhân viên đã gửi.";
    EXPECT_THAT(endings, ElementsAre(refused));
    EXPECT_NE(log.allLines().find("Phiên cần vào lại (HTTP 401)."), std::string::npos);
    EXPECT_NE(log.allLines().find("[lỗi] " + refused), std::string::npos);
}

TEST_F(EndToEnd, AnUnknownCodeIsRefusedWithTheServersText) {
    // No server session was created, so this code matches none.
    session = makeSession(*Credential::code("0000"));
    session->start();
    ASSERT_TRUE(waitForQt([&] { return !endings.empty(); }));
    // The refusal ends the session straight from connecting, with the server's text as the status
    // and no retry in between.
    EXPECT_THAT(statuses, ElementsAre(Pair(Status::connecting, "Đang kết nối tới máy chủ hỗ trợ…"),
                                      Pair(Status::ended, "Mã hỗ trợ không đúng. Anh/chị kiểm tra lại mã nhân viên đã gửi.")));
}

TEST_F(EndToEnd, TheStaffEndingTheSessionSaysGoodbye) {
    std::int64_t sessionId = 0;
    connectByCode(sessionId);
    const auto reply = server_.post("/control/sessions/" + std::to_string(sessionId) + "/end", R"({"reason":"closed"})");
    ASSERT_EQ(reply.status, 200);
    ASSERT_TRUE(waitForQt([&] { return !endings.empty(); }));
    EXPECT_THAT(endings, ElementsAre("Nhân viên đã kết thúc phiên hỗ trợ. Cảm ơn anh/chị!"));
    EXPECT_TRUE(session->ended());
    // The server marks the agent disconnected only after the connection has closed, so this is
    // polled.
    EXPECT_TRUE(eventually([&] {
        const auto agent = agentOf(sessionId);
        return agent && agent->boolean("connected") == false;
    }));
}

TEST_F(EndToEnd, StaffRequestsAreAnsweredOverTheConnection) {
    std::int64_t sessionId = 0;
    const std::int64_t agentId = connectByCode(sessionId);
    const std::string send = "/control/agents/" + std::to_string(agentId) + "/send";

    // The command reaches the agent through the server's send action. Its result comes back over
    // the connection and is read from the server's message log by type.
    ASSERT_EQ(server_.post(send, R"({"message":{"type":"command","commandId":5,"command":"printer.add"}})").status, 200);
    std::vector<JsonObject> results;
    ASSERT_TRUE(eventually([&] { return !(results = sent(agentId, "result")).empty(); }));
    EXPECT_EQ(results[0].integer("commandId"), 5);
    EXPECT_EQ(results[0].string("errorCode"), "UNSUPPORTED_OS");

    ASSERT_EQ(server_.post(send, R"({"message":{"type":"prompt","promptId":"q1","text":"Khởi động lại?"}})").status,
              200);
    ASSERT_TRUE(waitForQt([&] { return !prompts->open.empty(); }));
    EXPECT_EQ(prompts->open.front().text, "Khởi động lại?");
    // The fake asker answers the open prompt. The agent must then send a promptAnswer carrying
    // that answer with dismissed set to false.
    prompts->answer("yes");
    std::vector<JsonObject> answers;
    ASSERT_TRUE(eventually([&] { return !(answers = sent(agentId, "promptAnswer")).empty(); }));
    EXPECT_EQ(answers[0].string("answerId"), "yes");
    EXPECT_EQ(answers[0].boolean("dismissed"), false);

    ASSERT_EQ(server_.post(send, R"({"message":{"type":"screenStart","monitor":0}})").status, 200);
    // screenStart reaches the fake screen port, which records each message it handled.
    ASSERT_TRUE(waitForQt([&] { return !screen->handled.empty(); }));
    EXPECT_EQ(screen->handled[0].type, "screenStart");
}

TEST_F(EndToEnd, ASupportCodeIsCreatedClaimedAnsweredAndJoined) {
    const RemoteCodeClient client(AgentConfig(server_.apiBase()), http, "Linux");
    const auto code = createCode(client);
    ASSERT_TRUE(code);
    EXPECT_GT(code->expiresInSec, 0);

    // pollState returns an empty optional both on a timeout and when the client reports no state,
    // so the ASSERT_TRUE checks below catch either case.
    const auto pollState = [&] {
        std::optional<std::optional<RemoteCodeClient::State>> state;
        client.state(*code, [&](auto result) { state = std::move(result); });
        EXPECT_TRUE(waitForQt([&] { return state.has_value(); }));
        return state.value_or(std::nullopt);
    };
    const auto waiting = pollState();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->status, "pending");

    // The claim is made through the control API, as the staff side would make it, and the next
    // poll must echo its staffName and businessName.
    const auto claim = server_.post("/control/codes/claim",
                                    Json::text(JsonObject{{"code", code->display}, {"staffName", "Hà"},
                                                          {"businessName", "Quellin"}}));
    ASSERT_EQ(claim.status, 200);
    const auto claimed = pollState();
    ASSERT_TRUE(claimed);
    EXPECT_EQ(*claimed, (RemoteCodeClient::State{"claimed", "Hà", "Quellin"}));

    std::optional<std::variant<std::string, RemoteCodeClient::Failure>> answered;
    // On success answerAllow yields a string, which is used as the session code for the join
    // below.
    client.answerAllow(*code, [&](auto result) { answered = std::move(result); });
    ASSERT_TRUE(waitForQt([&] { return answered.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<std::string>(*answered));

    session = makeSession(Credential::sessionCode(std::get<std::string>(*answered)));
    session->start();
    EXPECT_TRUE(connectedTimes(1));
}

TEST_F(EndToEnd, ACancelledSupportCodeIsNoLongerWaiting) {
    const RemoteCodeClient client(AgentConfig(server_.apiBase()), http, "Linux");
    const auto code = createCode(client);
    ASSERT_TRUE(code);

    // cancel takes no callback, so the state is polled until it leaves "pending".
    client.cancel(*code);
    std::optional<std::string> status;
    ASSERT_TRUE(eventually([&] {
        std::optional<std::optional<RemoteCodeClient::State>> state;
        client.state(*code, [&](auto result) { state = std::move(result); });
        if (!waitForQt([&] { return state.has_value(); }) || !*state) return false;
        status = (*state)->status;
        return status != "pending";
    }));
    // Either "cancelled" or "expired" is accepted as no longer waiting.
    EXPECT_THAT(status, ::testing::AnyOf(std::optional<std::string>("cancelled"), std::optional<std::string>("expired")));
}

}  // namespace
}  // namespace ondrava::test
