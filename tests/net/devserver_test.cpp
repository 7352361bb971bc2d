// The development server over real loopback connections: its API, its agent WebSocket and its control API.
#include "devserver/DevServer.h"

#include <gtest/gtest.h>

#include <regex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "agent_core/json/Json.h"
#include "agent_core/screen/FrameCodec.h"
#include "fakes/ManualQueue.h"
#include "net/LoopbackServer.h"
#include "platform/net/BeastAgentSocket.h"
#include "platform/net/BeastHttpClient.h"
#include "support/WaitFor.h"

namespace ondrava::devserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using tcp = asio::ip::tcp;

// A blocking agent-side WebSocket with time-outs, to speak to the server message by message.
class WsClient {
public:
    // Connects on a private io_context and handshakes within five seconds; status() then holds 101
    // or the refusal's HTTP code.
    WsClient(unsigned short port, const std::string& target) : ws_(io_) {
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        // A 64 MiB read limit, so the 5,000,000-byte filler message is read whole.
        ws_.read_message_max(64 * 1024 * 1024);
        // The asynchronous handshake keeps a refusal's response (the blocking one of Boost 1.74 drops it).
        ws_.async_handshake(response_, "127.0.0.1:" + std::to_string(port), target,
                            [](boost::system::error_code) {});
        io_.run_for(std::chrono::seconds(5));
        status_ = response_.result_int();
    }

    int status() const { return status_; }

    // The next text message, or absent on close, error or time-out (then closed() tells which).
    std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        beast::flat_buffer buffer;
        bool done = false;
        boost::system::error_code result;
        // The handler refers to locals of this call, so it has to finish before read returns.
        ws_.async_read(buffer, [&](boost::system::error_code ec, std::size_t) {
            done = true;
            result = ec;
        });
        // restart() lets the io_context run again after an earlier run_for stopped it.
        io_.restart();
        io_.run_for(timeout);
        // On time-out the read is cancelled and run() drains the aborted handler. closed_ stays
        // false, which is how a time-out is told apart from a close.
        if (!done) {
            beast::get_lowest_layer(ws_).cancel();
            io_.restart();
            io_.run();
            return std::nullopt;
        }
        if (result) {
            closed_ = true;
            // Only a close frame records its code. Examples: a drop with closeFrame gives 1001, a
            // replaced connection gives 1000, and an ending without a frame leaves 0.
            if (result == websocket::error::closed) closeCode_ = ws_.reason().code;
            return std::nullopt;
        }
        return beast::buffers_to_string(buffer.data());
    }

    // Null JSON when nothing arrived; a text that is not JSON makes parse throw.
    json readJson() {
        auto text = read();
        return text ? json::parse(*text) : json();
    }

    void send(const std::string& text) {
        // The text-or-binary setting sticks to the stream, so each send sets it afresh before
        // writing.
        ws_.text(true);
        ws_.write(asio::buffer(text));
    }
    void sendBinary(const std::string& data) {
        ws_.binary(true);
        ws_.write(asio::buffer(data));
    }

    bool closed() const { return closed_; }
    int closeCode() const { return closeCode_; }

private:
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    websocket::response_type response_;
    int status_ = 0;
    bool closed_ = false;
    int closeCode_ = 0;
};

// Each test starts its own server on a free loopback port, so sessions, agents and tokens begin
// empty and the first session created in a test gets id 1.
class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server_.start());
        port_ = server_.port();
    }

    // Every request carries the console key, as the staff member's tools do.
    test::HttpResult request(const std::string& method, const std::string& target, const std::string& body = {}) {
        return test::httpRequest(port_, method, target, body, {{"Authorization", std::string("Bearer ") + key}});
    }

    // A null body sends an empty request body, not "null". A reply that is not JSON, such as an
    // image, parses to a discarded value instead of throwing.
    json call(const std::string& method, const std::string& target, const json& body = nullptr, int* status = nullptr) {
        const auto result = request(method, target, body.is_null() ? std::string() : body.dump());
        if (status != nullptr) *status = result.status;
        return json::parse(result.body, nullptr, false);
    }
    int statusOf(const std::string& method, const std::string& target, const json& body = nullptr) {
        int status = 0;
        call(method, target, body, &status);
        return status;
    }

    // With no code the body is "{}", and the server picks a six-digit code itself.
    json createSession(const std::string& code = {}) {
        return call("POST", "/control/sessions", code.empty() ? json::object() : json{{"code", code}});
    }

    // Returns an empty string when the join is refused. The default installation id lets a test
    // join twice as the same device.
    std::string join(const std::string& code, const std::string& installationId = "install-1") {
        const json answer = call("POST", "/api/support/agent/join",
                                 {{"sessionCode", code},
                                  {"deviceInstallationId", installationId},
                                  {"deviceInfo", {{"platform", "mac"}}}});
        return answer.value("agentToken", "");
    }

    std::unique_ptr<WsClient> connect(const std::string& token) {
        return std::make_unique<WsClient>(port_, "/api/support/agent/ws?token=" + token);
    }

    json agent(int id) { return call("GET", "/control/agents/" + std::to_string(id)); }

    // The console key, sent as a bearer token by request(), including on agent API routes.
    static constexpr const char* key = "devserver-test-key-0123456789";
    DevServer server_{DevServerOptions{"127.0.0.1", 0, nullptr, key}};
    unsigned short port_ = 0;
};

TEST_F(DevServerTest, JoinsByCodeAndRedeemsInvites) {
    const json session = createSession("123456");
    EXPECT_EQ(session["code"], "123456");
    EXPECT_EQ(session["sessionId"], 1);
    const std::string inviteToken = session["inviteToken"];
    EXPECT_TRUE(std::regex_match(inviteToken, std::regex("qlv_[0-9a-f]{64}")));
    // The link carries the invite token and a fixed, percent-encoded origin that does not follow
    // the test server's OS-chosen port.
    EXPECT_EQ(session["inviteLink"],
              "quellin://redeem?origin=http%3A%2F%2Flocalhost%3A19574&token=" + inviteToken);

    int status = 0;
    json answer = call("POST", "/api/support/agent/join",
                       {{"sessionCode", "123456"}, {"deviceInstallationId", "a"}, {"deviceInfo", json::object()}},
                       &status);
    EXPECT_EQ(status, 200);
    // A code join yields a 64-hex-digit agent token. Redeeming the invite from installation "b"
    // yields another.
    EXPECT_TRUE(std::regex_match(answer["agentToken"].get<std::string>(), std::regex("[0-9a-f]{64}")));

    answer = call("POST", "/api/support/agent/redeem", {{"inviteToken", inviteToken}, {"deviceInstallationId", "b"}},
                  &status);
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(answer["agentToken"].get<std::string>().empty());

    // Refusals: an unknown code gives 404 with an "error" string, a short invite token 404, a body
    // that is not JSON 400, a numeric sessionCode 400, and GET on a POST route 405.
    answer = call("POST", "/api/support/agent/join", {{"sessionCode", "654321"}}, &status);
    EXPECT_EQ(status, 404);
    EXPECT_TRUE(answer["error"].is_string());
    EXPECT_EQ(statusOf("POST", "/api/support/agent/redeem", {{"inviteToken", "qlv_0000000000000000"}}), 404);
    EXPECT_EQ(request("POST", "/api/support/agent/join", "not json").status, 400);
    EXPECT_EQ(statusOf("POST", "/api/support/agent/join", {{"sessionCode", 123456}}), 400);
    EXPECT_EQ(statusOf("GET", "/api/support/agent/join"), 405);

    // Agents are listed in join order, the code join first and then the invite. Neither is
    // connected, since no WebSocket was opened.
    const json agents = call("GET", "/control/agents")["agents"];
    ASSERT_EQ(agents.size(), 2U);
    EXPECT_EQ(agents[0]["joinedWith"], "code");
    EXPECT_EQ(agents[1]["joinedWith"], "invite");
    EXPECT_EQ(agents[0]["connected"], false);
}

TEST_F(DevServerTest, SessionCodesAreValidatedAndUnique) {
    // A code must be six digits: a letter or only three digits gives 400, and a second "123456"
    // gives 409.
    EXPECT_EQ(statusOf("POST", "/control/sessions", {{"code", "12a456"}}), 400);
    EXPECT_EQ(statusOf("POST", "/control/sessions", {{"code", "123"}}), 400);
    EXPECT_EQ(statusOf("POST", "/control/sessions", {{"code", "123456"}}), 200);
    EXPECT_EQ(statusOf("POST", "/control/sessions", {{"code", "123456"}}), 409);
    const json generated = createSession();
    EXPECT_TRUE(std::regex_match(generated["code"].get<std::string>(), std::regex("[0-9]{6}")));
}

TEST_F(DevServerTest, WebSocketRefusesTokensThatAreNotGood) {
    createSession("111111");
    const std::string token = join("111111");
    // Refusals by cause: no token or an unknown token 401, a good token on another path 404, a
    // plain GET without upgrade 426, an expired token 410, a revoked agent 403, and an ended
    // session 410.
    EXPECT_EQ(connect("")->status(), 401);
    EXPECT_EQ(WsClient(port_, "/api/support/agent/ws").status(), 401);
    EXPECT_EQ(connect("0123456789abcdef")->status(), 401);
    EXPECT_EQ(WsClient(port_, "/api/support/agent/other?token=" + token).status(), 404);
    EXPECT_EQ(statusOf("GET", "/api/support/agent/ws?token=" + token), 426);

    EXPECT_EQ(connect(token)->status(), 101);
    EXPECT_EQ(statusOf("POST", "/control/agents/1/expire"), 200);
    EXPECT_EQ(connect(token)->status(), 410);

    // Joining again from install-1 issues a new token, and the old one becomes unknown (401)
    // rather than expired.
    const std::string fresh = join("111111");  // the same installation joins again: a fresh token
    EXPECT_NE(fresh, token);
    EXPECT_EQ(connect(token)->status(), 401);
    EXPECT_EQ(connect(fresh)->status(), 101);

    EXPECT_EQ(statusOf("POST", "/control/agents/1/revoke"), 200);
    EXPECT_EQ(connect(fresh)->status(), 403);

    createSession("222222");
    const std::string other = join("222222");
    EXPECT_EQ(statusOf("POST", "/control/sessions/2/end"), 200);
    EXPECT_EQ(connect(other)->status(), 410);
    // Joining an ended session by its code is refused with 410 as well.
    EXPECT_EQ(statusOf("POST", "/api/support/agent/join", {{"sessionCode", "222222"}}), 410);
}

TEST_F(DevServerTest, GreetsAnswersPingsAndRecordsWhatTheAgentSends) {
    createSession("333333");
    auto ws = connect(join("333333"));
    ASSERT_EQ(ws->status(), 101);
    // The greeting carries the id of the session the token belongs to.
    EXPECT_EQ(ws->readJson(), (json{{"type", "hello"}, {"sessionId", 1}}));

    ws->send(R"({"deviceInfo":{"platform":"mac"},"deviceInstallationId":"install-1","type":"ready"})");
    ws->send(R"({"type":"ping"})");
    EXPECT_EQ(ws->readJson(), (json{{"type", "pong"}}));
    ws->send("not json");
    ws->send(R"({"rttMs":12,"type":"ping"})");
    EXPECT_EQ(ws->readJson(), (json{{"type", "pong"}}));  // everything before it has been recorded

    // Every text from the agent is logged, the non-JSON one included, with seq counting from 1:
    // ready 1, ping 2, "not json" 3, the ping with rttMs 4. "after" is the last seq returned, for
    // use in the next query.
    const json messages = call("GET", "/control/agents/1/messages");
    ASSERT_EQ(messages["messages"].size(), 4U);
    EXPECT_EQ(messages["messages"][0]["seq"], 1);
    EXPECT_EQ(messages["messages"][0]["type"], "ready");
    EXPECT_EQ(messages["messages"][2]["text"], "not json");
    EXPECT_EQ(messages["messages"][3]["text"], R"({"rttMs":12,"type":"ping"})");
    EXPECT_EQ(messages["after"], 4);

    // after is exclusive and type filters, so of seqs 3 and 4 only the ping at 4 remains.
    const json later = call("GET", "/control/agents/1/messages?after=2&type=ping");
    ASSERT_EQ(later["messages"].size(), 1U);
    EXPECT_EQ(later["messages"][0]["seq"], 4);

    // texts counts the same four messages, and ready holds the fields of the agent's ready
    // message.
    const json described = agent(1);
    EXPECT_EQ(described["connected"], true);
    EXPECT_EQ(described["connections"], 1);
    EXPECT_EQ(described["ready"]["deviceInstallationId"], "install-1");
    EXPECT_EQ(described["texts"], 4);
}

TEST_F(DevServerTest, ASecondConnectionWithTheSameTokenReplacesTheFirst) {
    createSession("444444");
    const std::string token = join("444444");
    auto first = connect(token);
    EXPECT_EQ(first->readJson()["type"], "hello");
    auto second = connect(token);
    EXPECT_EQ(second->readJson()["type"], "hello");
    // The first connection gets a bye naming the reason and then a normal close, code 1000. The
    // agent stays connected, with two connections counted.
    EXPECT_EQ(first->readJson(), (json{{"type", "bye"}, {"reason", "replaced_by_new_connection"}}));
    EXPECT_FALSE(first->read());
    EXPECT_TRUE(first->closed());
    EXPECT_EQ(first->closeCode(), 1000);
    EXPECT_EQ(agent(1)["connected"], true);
    EXPECT_EQ(agent(1)["connections"], 2);
}

TEST_F(DevServerTest, ControlSendsAnyTextAndGoodbyes) {
    createSession("555555");
    auto ws = connect(join("555555"));
    ws->readJson();  // hello

    // A "text" body is sent verbatim and the reply confirms it. A "message" object is sent
    // serialized.
    EXPECT_EQ(call("POST", "/control/agents/1/send", {{"text", "plain words"}})["sent"], true);
    EXPECT_EQ(ws->read(), "plain words");
    call("POST", "/control/agents/1/send", {{"message", {{"type", "prompt"}, {"promptId", "p1"}}}});
    EXPECT_EQ(ws->readJson(), (json{{"type", "prompt"}, {"promptId", "p1"}}));
    // fillerBytes makes a JSON text of exactly that many bytes, with type "filler".
    call("POST", "/control/agents/1/send", {{"fillerBytes", 5000000}});
    const auto filler = ws->read();
    ASSERT_TRUE(filler);
    EXPECT_EQ(filler->size(), 5000000U);
    EXPECT_EQ(json::parse(*filler)["type"], "filler");

    // text and fillerBytes together give 400, and an unknown agent gives 404. Once the agent is
    // disconnected, sending gives 409.
    EXPECT_EQ(statusOf("POST", "/control/agents/1/send", {{"text", "a"}, {"fillerBytes", 10}}), 400);
    EXPECT_EQ(statusOf("POST", "/control/agents/9/send", {{"text", "a"}}), 404);

    EXPECT_EQ(statusOf("POST", "/control/agents/1/bye", {{"reason", "expired"}}), 200);
    EXPECT_EQ(ws->readJson(), (json{{"type", "bye"}, {"reason", "expired"}}));
    EXPECT_FALSE(ws->read());
    EXPECT_TRUE(ws->closed());
    // The disconnect is recorded asynchronously, so the test polls until connected turns false.
    ASSERT_TRUE(test::waitFor([&] { return agent(1)["connected"] == false; }));
    EXPECT_EQ(statusOf("POST", "/control/agents/1/send", {{"text", "a"}}), 409);
}

TEST_F(DevServerTest, EndingASessionSaysGoodbyeToItsAgents) {
    createSession("565656");
    auto ws = connect(join("565656"));
    ws->readJson();
    const json ended = call("POST", "/control/sessions/1/end", {{"reason", "closed"}});
    // agentsNotified counts the connected agents that were told goodbye. The reason in the request
    // body is passed on in the bye.
    EXPECT_EQ(ended["agentsNotified"], 1);
    EXPECT_EQ(ws->readJson(), (json{{"type", "bye"}, {"reason", "closed"}}));
    EXPECT_FALSE(ws->read());
    EXPECT_TRUE(ws->closed());
}

TEST_F(DevServerTest, RevokingSaysUnauthorized) {
    createSession("575757");
    auto ws = connect(join("575757"));
    ws->readJson();
    call("POST", "/control/agents/1/revoke");
    // Revoking a connected agent sends it a bye with reason "unauthorized".
    EXPECT_EQ(ws->readJson(), (json{{"type", "bye"}, {"reason", "unauthorized"}}));
}

TEST_F(DevServerTest, DropAndExpireWithDisconnectEndTheConnectionWithoutGoodbye) {
    createSession("666666");
    const std::string token = join("666666");
    auto ws = connect(token);
    ws->readJson();
    // A plain drop ends the connection without any bye message.
    EXPECT_EQ(statusOf("POST", "/control/agents/1/drop"), 200);
    EXPECT_FALSE(ws->read());
    EXPECT_TRUE(ws->closed());

    auto again = connect(token);  // a drop leaves the token good
    EXPECT_EQ(again->status(), 101);
    again->readJson();
    // With closeFrame, the drop sends a close frame with code 1001.
    EXPECT_EQ(statusOf("POST", "/control/agents/1/drop", {{"closeFrame", true}}), 200);
    EXPECT_FALSE(again->read());
    EXPECT_EQ(again->closeCode(), 1001);

    auto third = connect(token);
    third->readJson();
    // expire with disconnect reports the token as expired and ends the connection. Reconnecting is
    // then answered with 410.
    EXPECT_EQ(call("POST", "/control/agents/1/expire", {{"disconnect", true}})["token"], "expired");
    EXPECT_FALSE(third->read());
    EXPECT_EQ(connect(token)->status(), 410);
}

TEST_F(DevServerTest, BinaryFramesAreValidatedAndCounted) {
    createSession("777777");
    auto ws = connect(join("777777"));
    ws->readJson();
    // A 13-byte payload; only its bytes are checked, as returned by last.jpg.
    const std::string jpeg("\xff\xd8\xff\xe0 image \xff\xd9", 13);
    const auto frame = FrameCodec::build(FrameCodec::header(7, 640, 400, 0, 2, 1.7e12, 3), jpeg);
    ASSERT_TRUE(frame);
    ws->sendBinary(*frame);
    // Each malformed message is 7 bytes long.
    ws->sendBinary(std::string("\x00\x00\x00\x00xyz", 7));  // header length 0
    ws->sendBinary(std::string("\x00\x00\x00\x02[]x", 7));  // header not an object
    ws->send(R"({"type":"ping"})");
    ws->readJson();  // the pong: everything before it has been handled

    // One valid frame and two invalid ones. bytes sums every binary message, invalid ones
    // included, so it is the frame's size plus 7 + 7.
    const json frames = call("GET", "/control/agents/1/frames");
    EXPECT_EQ(frames["valid"], 1);
    EXPECT_EQ(frames["invalid"], 2);
    EXPECT_EQ(frames["bytes"], frame->size() + 14);
    // The last valid frame's header is echoed with seq 7, w 640 and mons 2, as passed to header().
    EXPECT_EQ(frames["last"]["header"]["seq"], 7);
    EXPECT_EQ(frames["last"]["header"]["w"], 640);
    EXPECT_EQ(frames["last"]["header"]["mons"], 2);
    EXPECT_EQ(frames["last"]["jpegBytes"], jpeg.size());
    // last.jpg returns only the JPEG payload of the last valid frame, without its header.
    const auto image = request("GET", "/control/agents/1/frames/last.jpg");
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.headers.at("Content-Type"), "image/jpeg");
    EXPECT_EQ(image.body, jpeg);
}

TEST_F(DevServerTest, SupportCodesFromCreateToSession) {
    int status = 0;
    // A support code gets an id, a six-digit code for staff, a 64-hex secret for the device and a
    // 600-second lifetime.
    const json created = call("POST", "/api/remote/app-codes", {{"installId", "i-1"}, {"deviceLabel", "may · Linux"}},
                              &status);
    ASSERT_EQ(status, 200);
    const int id = created["id"];
    const std::string secret = created["secret"];
    const std::string code = created["code"];
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
    EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(created["expiresInSec"], 600);
    const std::string base = "/api/remote/app-codes/" + std::to_string(id);

    EXPECT_EQ(call("POST", base + "/state", {{"s", secret}}, &status), (json{{"status", "pending"}}));
    EXPECT_EQ(status, 200);
    // Changing only the last character gives a secret of the right length that differs: '0'
    // becomes '1', and anything else becomes '0'.
    std::string wrong = secret;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    // For each device action: a wrong or shortened secret gives 403, no secret gives 400, and an
    // unknown id gives 404 even with a good secret.
    for (const char* action : {"/state", "/answer", "/cancel"}) {
        EXPECT_EQ(statusOf("POST", base + action, {{"s", wrong}, {"allow", true}}), 403) << action;
        EXPECT_EQ(statusOf("POST", base + action, {{"s", secret.substr(1)}, {"allow", true}}), 403) << action;
        EXPECT_EQ(statusOf("POST", base + action, json::object()), 400) << action;
        EXPECT_EQ(statusOf("POST", "/api/remote/app-codes/999" + std::string(action), {{"s", secret}}), 404);
    }
    EXPECT_EQ(statusOf("POST", base + "/answer", {{"s", secret}, {"allow", true}}), 409);  // nobody claimed it

    // Staff claim by the six-digit code with their names. The device then sees those names in its
    // state, and a second claim is refused with 409.
    const json claimed = call("POST", "/control/codes/claim",
                              {{"code", code}, {"staffName", "Lan"}, {"businessName", "Quellin"}}, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(claimed["status"], "claimed");
    EXPECT_EQ(call("POST", base + "/state", {{"s", secret}}),
              (json{{"status", "claimed"}, {"staffName", "Lan"}, {"businessName", "Quellin"}}));
    EXPECT_EQ(statusOf("POST", "/control/codes/claim", {{"code", code}}), 409);

    // Allowing returns a session code that agents can join.
    const json allowed = call("POST", base + "/answer", {{"s", secret}, {"allow", true}}, &status);
    EXPECT_EQ(status, 200);
    const std::string sessionCode = allowed["sessionCode"];
    EXPECT_FALSE(join(sessionCode).empty());
    const json listed = call("GET", "/control/codes")["codes"];
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0]["status"], "answered");
    EXPECT_EQ(listed[0]["sessionCode"], sessionCode);
    // The staff listing never includes the device's secret.
    EXPECT_FALSE(listed[0].contains("secret"));

    const json another = call("POST", "/api/remote/app-codes", {{"installId", "i-1"}, {"deviceLabel", "may"}});
    const std::string anotherBase = "/api/remote/app-codes/" + std::to_string(another["id"].get<int>());
    // A cancelled code stays cancelled and can no longer be claimed.
    EXPECT_EQ(call("POST", anotherBase + "/cancel", {{"s", another["secret"]}})["status"], "cancelled");
    EXPECT_EQ(call("POST", anotherBase + "/state", {{"s", another["secret"]}})["status"], "cancelled");
    EXPECT_EQ(statusOf("POST", "/control/codes/claim", {{"code", another["code"]}}), 409);

    const json third = call("POST", "/api/remote/app-codes", {{"installId", "i-2"}, {"deviceLabel", "x"}});
    // Expiring from the control API turns the state to "expired", and a later answer gets 410.
    call("POST", "/control/codes/" + std::to_string(third["id"].get<int>()) + "/expire");
    const std::string thirdBase = "/api/remote/app-codes/" + std::to_string(third["id"].get<int>());
    EXPECT_EQ(call("POST", thirdBase + "/state", {{"s", third["secret"]}})["status"], "expired");
    EXPECT_EQ(statusOf("POST", thirdBase + "/answer", {{"s", third["secret"]}, {"allow", true}}), 410);

    // deviceLabel is required.
    EXPECT_EQ(statusOf("POST", "/api/remote/app-codes", {{"installId", "i-1"}}), 400);
}

TEST_F(DevServerTest, RestartForgetsEverything) {
    createSession("888888");
    const std::string token = join("888888");
    auto ws = connect(token);
    ws->readJson();
    // Restart closes live connections and forgets tokens (401 rather than 410), sessions (join
    // 404) and agents, and ids start again at 1.
    EXPECT_EQ(call("POST", "/control/restart")["restarted"], true);
    EXPECT_FALSE(ws->read());
    EXPECT_TRUE(ws->closed());
    EXPECT_EQ(connect(token)->status(), 401);
    EXPECT_EQ(statusOf("POST", "/api/support/agent/join", {{"sessionCode", "888888"}}), 404);
    EXPECT_EQ(call("GET", "/control/agents")["agents"].size(), 0U);
    EXPECT_EQ(createSession("888888")["sessionId"], 1);
}

TEST_F(DevServerTest, OversizedOrUnknownRequestsAreRefused) {
    // A 70 KiB body is refused with 413.
    EXPECT_EQ(request("POST", "/api/support/agent/join", std::string(70 * 1024, ' ')).status, 413);
    EXPECT_EQ(statusOf("GET", "/nothing/here"), 404);
    EXPECT_EQ(statusOf("GET", "/control/nothing"), 404);
    // health accepts only GET.
    EXPECT_EQ(statusOf("POST", "/control/health"), 405);
    EXPECT_EQ(call("GET", "/control/health"), (json{{"ok", true}}));
    // Deeply nested JSON is refused rather than parsed.
    EXPECT_EQ(request("POST", "/api/support/agent/join",
                                std::string(1000, '[') + std::string(1000, ']'))
                  .status,
              400);
}

TEST_F(DevServerTest, TheAgentTransportJoinsAndTalksToIt) {
    createSession("999999");
    // The platform clients deliver callbacks through ManualQueue. Each wait therefore pumps it
    // with runPending; otherwise token, texts and closes would never change.
    auto network = std::make_shared<NetworkThread>();
    auto queue = std::make_shared<ManualQueue>();
    BeastHttpClient http(network, queue);
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    std::optional<std::string> token;
    http.post(base + "/api/support/agent/join", R"({"deviceInfo":{},"deviceInstallationId":"x","sessionCode":"999999"})",
              [&](int status, std::optional<std::string> body) {
                  EXPECT_EQ(status, 200);
                  token = json::parse(body.value_or("{}")).value("agentToken", "");
              });
    ASSERT_TRUE(test::waitFor([&] { return token.has_value(); }, std::chrono::seconds(10), [&] { queue->runPending(); }));

    auto socket = BeastAgentSocket::create(network, queue);
    std::vector<std::string> texts;
    std::vector<int> closes;
    socket->onFrame = [&](const ServerFrame& frame) { texts.push_back(Json::text(frame.raw)); };
    socket->onClose = [&](int code) { closes.push_back(code); };
    socket->connect("ws://127.0.0.1:" + std::to_string(port_) + "/api/support/agent/ws?token=" + *token);
    auto pump = [&] { queue->runPending(); };
    ASSERT_TRUE(test::waitFor([&] { return texts.size() == 1; }, std::chrono::seconds(10), pump));
    EXPECT_EQ(json::parse(texts[0]), (json{{"type", "hello"}, {"sessionId", 1}}));
    socket->send(R"({"type":"ping"})");
    ASSERT_TRUE(test::waitFor([&] { return texts.size() == 2; }, std::chrono::seconds(10), pump));
    EXPECT_EQ(texts[1], R"({"type":"pong"})");

    // A server message over 4 MiB ends the connection.
    call("POST", "/control/agents/1/send", {{"fillerBytes", 4 * 1024 * 1024 + 1}});
    ASSERT_TRUE(test::waitFor([&] { return !closes.empty(); }, std::chrono::seconds(10), pump));
    // The client gives up on a message over its 4 MiB limit and reports close code 0; the server
    // then sees the agent disconnected.
    EXPECT_EQ(closes, std::vector<int>{0});
    EXPECT_TRUE(test::waitFor([&] { return agent(1)["connected"] == false; }));
}

TEST(DevServerHost, ListensOnLoopbackOnly) {
    // 127.x addresses, ::1 and localhost count as loopback. Wildcards, a LAN address and other
    // host names do not.
    EXPECT_TRUE(loopbackAddress("127.0.0.1"));
    EXPECT_TRUE(loopbackAddress("127.1.2.3"));
    EXPECT_TRUE(loopbackAddress("::1"));
    EXPECT_TRUE(loopbackAddress("localhost"));
    EXPECT_FALSE(loopbackAddress("0.0.0.0"));
    EXPECT_FALSE(loopbackAddress("::"));
    EXPECT_FALSE(loopbackAddress("192.168.1.10"));
    EXPECT_FALSE(loopbackAddress("example.com"));
    DevServer open(DevServerOptions{"0.0.0.0", 0, nullptr, {}});
    EXPECT_TRUE(open.start());
}

TEST(DevServerHost, BusyPortIsReported) {
    DevServer first(DevServerOptions{"127.0.0.1", 0, nullptr, {}});
    ASSERT_FALSE(first.start());
    // Reusing the first server's port makes start() return an error that mentions "cannot listen".
    DevServer second(DevServerOptions{"127.0.0.1", first.port(), nullptr, {}});
    const auto failure = second.start();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("cannot listen"), std::string::npos);
}

}  // namespace
}  // namespace ondrava::devserver
