// The staff channel: a snapshot and then live events, requests answered by the control API, the agents'
// frames with only the latest kept for a console that reads slowly, and the same protections as the API.
#include "devserver/DevServer.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "agent_core/json/Json.h"
#include "agent_core/screen/FrameCodec.h"
#include "net/LoopbackServer.h"

namespace ondrava::devserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using tcp = asio::ip::tcp;

// The console key the server is built with; the staff helper offers it inside a subprotocol, and
// the API helper sends it as a bearer token.
constexpr const char* key = "staff-channel-test-key-0123";

// A blocking WebSocket client with time-outs, offering the given subprotocols and Origin.
class Socket {
public:
    // Connects to loopback and handshakes on a private io_context within five seconds. The
    // response is kept even when the server refuses, so status() gives the refusal's HTTP code
    // (401 or 403) as well as 101 on success.
    Socket(unsigned short port, const std::string& target, const std::string& protocols, const std::string& origin = {})
        : ws_(io_) {
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        // Raises the read limit to 64 MiB, so a 200 KiB frame with its prefix, or any large event,
        // is read in one piece.
        ws_.read_message_max(64 * 1024 * 1024);
        // An empty protocols or origin leaves that header out entirely. This is how the tests
        // model a tool that sends no Origin, or an agent that offers no subprotocol.
        ws_.set_option(websocket::stream_base::decorator([protocols, origin](websocket::request_type& request) {
            if (!protocols.empty()) request.set(beast::http::field::sec_websocket_protocol, protocols);
            if (!origin.empty()) request.set(beast::http::field::origin, origin);
        }));
        ws_.async_handshake(response_, "127.0.0.1:" + std::to_string(port), target, [](boost::system::error_code) {});
        io_.run_for(std::chrono::seconds(5));
        status_ = response_.result_int();
    }

    int status() const { return status_; }
    // The subprotocol the server chose. The tests expect only "ondrava-staff" back, never the
    // entry that carries the key.
    std::string protocol() const { return std::string(response_[beast::http::field::sec_websocket_protocol]); }

    // The next message (text or binary); absent on time-out or close.
    std::optional<std::string> read(bool* binary = nullptr) {
        beast::flat_buffer buffer;
        bool done = false;
        boost::system::error_code result;
        // The handler captures buffer, done and result by reference, so it must have run before
        // this method returns.
        ws_.async_read(buffer, [&](boost::system::error_code ec, std::size_t) {
            done = true;
            result = ec;
        });
        // restart() is needed because the previous run_for left the io_context stopped once it ran
        // out of work.
        io_.restart();
        io_.run_for(std::chrono::seconds(5));
        if (!done) {
            // On time-out the pending read is cancelled, and run() drains it so the aborted
            // handler runs while the locals it refers to still exist.
            beast::get_lowest_layer(ws_).cancel();
            io_.restart();
            io_.run();
            return std::nullopt;
        }
        if (result) return std::nullopt;
        if (binary != nullptr) *binary = ws_.got_binary();
        return beast::buffers_to_string(buffer.data());
    }
    // The next text event whose "event" is `name` (any, when empty), skipping others.
    json nextEvent(const std::string& name) {
        // Gives up after 200 skipped messages or at the first time-out, returning null JSON in
        // both cases. A text message that is not JSON makes parse throw.
        for (int i = 0; i < 200; ++i) {
            bool binary = false;
            const auto message = read(&binary);
            if (!message) return json();
            // Binary messages are the agents' frames, each with an id prefix, and are never
            // events.
            if (binary) continue;
            json event = json::parse(*message);
            if (name.empty() || event.value("event", "") == name) return event;
        }
        return json();
    }
    void send(const std::string& text, bool binary = false) {
        ws_.binary(binary);
        ws_.write(asio::buffer(text));
    }

private:
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    websocket::response_type response_;
    int status_ = 0;
};

// Each test gets a fresh server started in SetUp. start() returns nothing on success, and the
// chosen port is read back only after it.
class StaffChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server_.start());
        port_ = server_.port();
    }
    // Sends a control request with the bearer key; the body defaults to "{}". A reply that is not
    // JSON parses to a discarded value instead of throwing.
    json api(const std::string& method, const std::string& target, const json& body = json::object()) {
        const auto result = test::httpRequest(port_, method, target, body.dump(),
                                              {{"Authorization", std::string("Bearer ") + key}});
        return json::parse(result.body, nullptr, false);
    }
    std::unique_ptr<Socket> staff(const std::string& origin = {}) {
        return std::make_unique<Socket>(port_, "/control/staff", std::string("ondrava-staff, ondrava-key.") + key, origin);
    }
    // Joins by session code without the console key, then opens the agent WebSocket with the
    // returned token in the query. If the join is refused, the token is empty and the handshake is
    // refused too.
    std::unique_ptr<Socket> agent(const std::string& code) {
        const auto joined = json::parse(test::httpRequest(port_, "POST", "/api/support/agent/join",
                                                          json{{"sessionCode", code}, {"deviceInstallationId", "i"}}.dump())
                                            .body);
        return std::make_unique<Socket>(port_, "/api/support/agent/ws?token=" + joined.value("agentToken", ""), "");
    }

    // Port 0 lets the OS pick a free loopback port, which SetUp copies into port_.
    DevServer server_{DevServerOptions{"127.0.0.1", 0, nullptr, key}};
    unsigned short port_ = 0;
};

TEST_F(StaffChannelTest, TheHandshakeNeedsTheKeyAndTheConsolesOwnOrigin) {
    const std::string own = "http://127.0.0.1:" + std::to_string(port_);
    EXPECT_EQ(Socket(port_, "/control/staff", "ondrava-staff").status(), 401);
    EXPECT_EQ(Socket(port_, "/control/staff", "ondrava-staff, ondrava-key.wrong-key-0123456789").status(), 401);
    EXPECT_EQ(staff("http://evil.example")->status(), 403);
    EXPECT_EQ(staff("null")->status(), 403);
    const auto fromConsole = staff(own);
    EXPECT_EQ(fromConsole->status(), 101);
    EXPECT_EQ(fromConsole->protocol(), "ondrava-staff");
    EXPECT_EQ(staff()->status(), 101);  // tools send no Origin
}

TEST_F(StaffChannelTest, SnapshotThenLiveEventsAndRequestsAnsweredByTheControlApi) {
    api("POST", "/control/sessions", {{"code", "246810"}});
    auto console = staff();
    ASSERT_EQ(console->status(), 101);
    // The snapshot already lists the session created before the console connected.
    const json snapshot = console->nextEvent("snapshot");
    ASSERT_EQ(snapshot["sessions"].size(), 1U);
    EXPECT_EQ(snapshot["sessions"][0]["code"], "246810");

    console->send(R"({"id":7,"method":"POST","path":"/control/sessions","body":{"code":"135790"}})");
    // nextEvent skips everything else. So reading the "session" event first requires the server to
    // broadcast it before it sends the reply carrying the request's id.
    EXPECT_EQ(console->nextEvent("session")["session"]["code"], "135790");
    const json reply = console->nextEvent("reply");
    EXPECT_EQ(reply["id"], 7);
    EXPECT_EQ(reply["status"], 200);
    EXPECT_EQ(reply["body"]["code"], "135790");
    // A path outside /control is refused with 400 instead of being routed to the agent API.
    console->send(R"({"id":8,"method":"GET","path":"/api/support/agent/join"})");
    EXPECT_EQ(console->nextEvent("reply")["status"], 400);  // only the control API is reachable
    // A message that is not JSON still gets a reply, with status 400.
    console->send("not json");
    EXPECT_EQ(console->nextEvent("reply")["status"], 400);

    auto ws = agent("246810");
    ASSERT_EQ(ws->status(), 101);
    // From here the test depends on this order of events: the agent joins as id 1, its hello is
    // echoed as "sent", its ping arrives as "text", the pong is echoed, and then the agent is
    // updated with the ping's rttMs of 12.
    EXPECT_EQ(console->nextEvent("agent")["agent"]["agentId"], 1);
    const json hello = console->nextEvent("sent");
    EXPECT_EQ(json::parse(hello["text"].get<std::string>())["type"], "hello");
    ws->send(R"({"rttMs":12,"type":"ping"})");
    const json ping = console->nextEvent("text");
    EXPECT_EQ(ping["agentId"], 1);
    EXPECT_EQ(ping["type"], "ping");
    EXPECT_EQ(console->nextEvent("sent")["text"], R"({"type":"pong"})");
    EXPECT_EQ(console->nextEvent("agent")["agent"]["rttMs"], 12);

    console->send(R"({"id":9,"method":"POST","path":"/control/agents/1/send","body":{"message":{"type":"screenStop"}}})");
    // The agent receives what the server sent it in order, so hello and pong come before the
    // screenStop requested through the console.
    EXPECT_EQ(json::parse(ws->read().value_or("{}"))["type"], "hello");
    EXPECT_EQ(ws->read(), R"({"type":"pong"})");
    EXPECT_EQ(ws->read(), R"({"type":"screenStop"})");
    ws->send(R"({"state":"stopped","type":"screenState"})");
    EXPECT_EQ(console->nextEvent("agent")["agent"]["screenState"]["state"], "stopped");

    // Restarting through the HTTP API is announced to the console as a "reset" event.
    api("POST", "/control/restart");
    EXPECT_FALSE(console->nextEvent("reset").is_null());
}

// The agent says nothing about control when viewing stops (its "stopped" screen state covers it): the
// server must not go on describing control as granted, through a renewed share either.
TEST_F(StaffChannelTest, ControlEndsWithViewingAndANewConnectionStartsWithNeither) {
    // One scenario: the states the agent reports, and the controlState the server must then
    // describe, both live and through the control API.
    struct Case {
        std::vector<std::string> sent;  // screen ("s:") and control ("c:") states, in order
        json control;                   // the control state described afterwards
    };
    const json endedByCustomer{{"state", "ended"}, {"reason", "customer"}, {"by", "customer"}};
    const std::vector<Case> cases = {
        {{"s:sharing", "c:granted", "s:stopped/customer/customer"}, endedByCustomer},
        {{"s:sharing", "c:granted", "s:stopped/customer/customer", "s:asking", "s:sharing"}, endedByCustomer},
        {{"s:sharing", "c:granted", "s:stopped/operator"}, {{"state", "ended"}, {"reason", "operator"}}},
        {{"s:sharing", "c:granted", "s:sharing"}, {{"type", "controlState"}, {"state", "granted"}}},
        {{"s:sharing", "c:granted", "c:revoked/operator", "s:stopped/operator"},
         {{"type", "controlState"}, {"state", "revoked"}, {"by", "operator"}}},
        {{"s:sharing", "c:granted", "s:stopped/customer/customer", "s:sharing", "c:granted"},
         {{"type", "controlState"}, {"state", "granted"}}},
    };
    auto console = staff();
    console->nextEvent("snapshot");
    int n = 0;
    for (const auto& c : cases) {
        // Each case uses its own session code, 100001 upwards, because a repeated code would be
        // refused.
        const std::string code = std::to_string(100000 + ++n);
        api("POST", "/control/sessions", {{"code", code}});
        auto ws = agent(code);
        ASSERT_EQ(ws->status(), 101);
        for (const auto& step : c.sent) {
            // "s:stopped/REASON/BY": the state, then its reason and stopper when given.
            std::vector<std::string> parts;
            // from starts at 2 to skip the "s:" or "c:" prefix. For example, "c:revoked/operator"
            // splits into {"revoked","operator"} and becomes a controlState message with
            // "by":"operator". "s:stopped/customer/customer" becomes a screenState with both a
            // reason and a by.
            std::size_t from = 2;
            for (std::size_t slash; (slash = step.find('/', from)) != std::string::npos; from = slash + 1) {
                parts.push_back(step.substr(from, slash - from));
            }
            parts.push_back(step.substr(from));
            json message{{"type", step[0] == 's' ? "screenState" : "controlState"}, {"state", parts[0]}};
            if (parts.size() > 1) message[step[0] == 's' ? "reason" : "by"] = parts[1];
            if (parts.size() > 2) message["by"] = parts[2];
            ws->send(message.dump());
        }
        // A ping after them: its pong comes after every change they made.
        ws->send(R"({"type":"ping"})");
        // Keeps the last "agent" event seen before the pong is echoed; it describes the agent
        // after all the steps.
        json agentEvent;
        for (json event; !(event = console->nextEvent("")).is_null();) {
            if (event["event"] == "agent") agentEvent = event;
            if (event["event"] == "sent" && event["text"] == R"({"type":"pong"})") break;
        }
        const std::string agentId = std::to_string(agentEvent["agent"]["agentId"].get<int>());
        // Example: the fourth case keeps the agent's own granted message because sharing never
        // stopped. The first two cases stay ended by the customer, even after asking and sharing
        // again.
        EXPECT_EQ(agentEvent["agent"]["controlState"], c.control) << code;
        EXPECT_EQ(api("GET", "/control/agents/" + agentId)["controlState"], c.control) << code;

        // The same agent on a new connection (as after a network drop) shares and controls nothing yet.
        ws.reset();
        // Consumes the disconnect event so it is not taken for a later agent event.
        console->nextEvent("agent");  // disconnected
        auto again = agent(code);
        ASSERT_EQ(again->status(), 101);
        EXPECT_EQ(json::parse(again->read().value_or("{}"))["type"], "hello");
        // The reconnection keeps the same agent id, but both its screen and control states start
        // null.
        const json fresh = api("GET", "/control/agents/" + agentId);
        EXPECT_TRUE(fresh["connected"].get<bool>()) << code;
        EXPECT_TRUE(fresh["screenState"].is_null()) << code;
        EXPECT_TRUE(fresh["controlState"].is_null()) << code;
    }
}

TEST_F(StaffChannelTest, AConsoleThatReadsSlowlyGetsTheLatestFrameNotABacklog) {
    api("POST", "/control/sessions", {{"code", "112233"}});
    auto console = staff();
    console->nextEvent("snapshot");
    auto ws = agent("112233");
    // 120 frames of 200 KiB each, far more than the console reads while they are being sent.
    const std::string jpeg(200 * 1024, '\xab');
    constexpr int sent = 120;
    for (int seq = 1; seq <= sent; ++seq) {
        ws->send(*FrameCodec::build(FrameCodec::header(seq, 640, 400, 0, 1, 1.7e12, 3), jpeg), true);
    }
    // The pong answers a ping sent after the frames, so once it is read back every frame has
    // reached the server before the console starts reading.
    ws->send(R"({"type":"ping"})");
    ws->read();  // hello
    ws->read();  // pong: the server has every frame
    int received = 0;
    std::int64_t lastSeq = 0;
    for (;;) {
        bool binary = false;
        const auto message = console->read(&binary);
        ASSERT_TRUE(message);
        if (!binary) continue;
        ++received;
        // There must be the 4-byte agent prefix plus a frame after it.
        ASSERT_GT(message->size(), 8U);
        EXPECT_EQ(message->substr(0, 4), std::string("\0\0\0\1", 4));  // the agent's id, big-endian
        const auto frame = FrameCodec::read(std::string_view(*message).substr(4));
        ASSERT_TRUE(frame);
        const auto seq = json::parse(Json::text(frame->header))["seq"].get<std::int64_t>();
        // Sequence numbers only rise, so skipped frames are dropped, not delivered late. The loop
        // ends at seq 120, so the newest frame must always arrive.
        EXPECT_GT(seq, lastSeq);
        lastSeq = seq;
        if (seq == sent) break;
    }
    EXPECT_LT(received, sent);  // frames were skipped, never queued without end
}

}  // namespace
}  // namespace ondrava::devserver
