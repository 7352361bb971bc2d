// The development server keeps other web pages and other host names out: a loopback Host with its own
// port, no foreign Origin on anything that changes state, the console key on every staff request, no CORS
// permission ever, and neither the key nor any token in its log.
#include "devserver/DevServer.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "devserver/RequestGuard.h"
#include "net/LoopbackServer.h"

namespace ondrava::devserver {
namespace {

using json = nlohmann::json;
using Headers = std::map<std::string, std::string>;

constexpr const char* key = "security-test-key-0123456789";

class DevServerSecurityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server_.start());
        port_ = server_.port();
        own_ = "127.0.0.1:" + std::to_string(port_);
    }

    test::HttpResult send(const std::string& method, const std::string& target, Headers headers,
                          const std::string& body = "{}") {
        return test::httpRequest(port_, method, target, body, headers);
    }
    Headers withKey(Headers headers = {}) {
        headers.emplace("Authorization", std::string("Bearer ") + key);
        return headers;
    }

    std::ostringstream log_;
    DevServer server_{DevServerOptions{"127.0.0.1", 0, &log_, key}};
    unsigned short port_ = 0;
    std::string own_;
};

TEST_F(DevServerSecurityTest, OnlyItsOwnLoopbackHostIsAnswered) {
    const std::string port = std::to_string(port_);
    struct Case {
        std::string host;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LOCALHOST:" + port, 200},
        {"[::1]:" + port, 200},
        {"127.3.2.1:" + port, 200},
        {"", 421},  // no Host at all
        {"127.0.0.1", 421},
        {"127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1), 421},
        {"evil.example:" + port, 421},
        {"127.0.0.1.evil.example:" + port, 421},
        {"localhost.evil.example:" + port, 421},
        {"192.168.1.10:" + port, 421},
        {"::1:" + port, 421},
        {"127.0.0.1:" + port + "x", 421},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send("GET", "/control/health", withKey({{"Host", c.host}})).status, c.status) << c.host;
    }
    // The agent's side and refusals of every kind follow the same rule: a rebinding page learns nothing.
    EXPECT_EQ(send("POST", "/api/support/agent/join", {{"Host", "evil.example:" + port}}).status, 421);
    EXPECT_EQ(send("GET", "/api/support/agent/ws?token=x", {{"Host", "evil.example:" + port}}).status, 421);
    EXPECT_EQ(send("GET", "/nothing", {{"Host", "evil.example:" + port}}).status, 421);
    EXPECT_EQ(send("GET", "/", {{"Host", "evil.example:" + port}}).status, 421);
    EXPECT_EQ(send("GET", "/", {{"Host", "127.0.0.1:1"}}).status, 421);
    // Only the agent's side may be reached through a port forwarder on this machine.
    EXPECT_EQ(send("POST", "/api/support/agent/join", {{"Host", "127.0.0.1:1"}}, R"({"sessionCode":"0"})").status, 404);
    EXPECT_EQ(send("POST", "/api/support/agent/join", {{"Host", "localhost"}}, R"({"sessionCode":"0"})").status, 404);
    EXPECT_EQ(send("GET", "/control/health", withKey({{"Host", "localhost"}})).status, 421);
}

TEST_F(DevServerSecurityTest, StateChangingRequestsFromAnotherOriginAreRefused) {
    struct Case {
        std::string method;
        std::string target;
        std::string origin;
        int status;
    };
    const std::string port = std::to_string(port_);
    const Case cases[] = {
        {"POST", "/control/sessions", "http://evil.example", 403},
        {"POST", "/control/sessions", "null", 403},
        {"POST", "/control/sessions", "https://127.0.0.1:" + port, 403},
        {"POST", "/control/sessions", "http://localhost:" + port, 403},  // another origin than the Host's
        {"POST", "/control/sessions", "http://127.0.0.1:" + port + ".evil.example", 403},
        {"POST", "/control/sessions", "http://127.0.0.1:" + port, 200},
        {"POST", "/control/sessions", "", 200},  // tools send no Origin
        {"DELETE", "/control/sessions", "http://evil.example", 403},
        {"PUT", "/control/restart", "http://evil.example", 403},
        // The classic cross-site form post: text/plain, no preflight, aimed at the agent's side too.
        {"POST", "/api/support/agent/join", "http://evil.example", 403},
        {"POST", "/api/remote/app-codes", "http://evil.example", 403},
    };
    for (const auto& c : cases) {
        Headers headers = withKey({{"Content-Type", "text/plain"}});
        if (!c.origin.empty()) headers["Origin"] = c.origin;
        EXPECT_EQ(send(c.method, c.target, headers).status, c.status) << c.method << ' ' << c.target << ' ' << c.origin;
    }
    const auto sessions = json::parse(send("GET", "/control/sessions", withKey()).body);
    EXPECT_EQ(sessions["sessions"].size(), 2U);  // only the two allowed posts created one
}

TEST_F(DevServerSecurityTest, StaffRequestsNeedTheConsoleKey) {
    struct Case {
        std::string authorization;
        int status;
    };
    const Case cases[] = {
        {"", 401},
        {"Bearer", 401},
        {"Bearer ", 401},
        {"Bearer wrong-key-0123456789abcd", 401},
        {std::string("Bearer ") + key + "x", 401},
        {std::string("Bearer ") + std::string(key).substr(1), 401},
        {std::string("Basic ") + key, 401},
        {key, 401},
        {std::string("Bearer ") + key, 200},
        {std::string("bearer  ") + key + " ", 200},
    };
    for (const auto& c : cases) {
        Headers headers;
        if (!c.authorization.empty()) headers["Authorization"] = c.authorization;
        EXPECT_EQ(send("GET", "/control/agents", headers).status, c.status) << c.authorization;
        EXPECT_EQ(send("POST", "/control/sessions", headers).status, c.status) << c.authorization;
    }
    // A WebSocket upgrade under /control/ needs it as well; the agent's side never does.
    EXPECT_EQ(send("GET", "/control/staff", {{"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                                             {"Sec-WebSocket-Version", "13"},
                                             {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}})
                  .status,
              401);
    EXPECT_EQ(send("POST", "/api/remote/app-codes", {}, R"({"installId":"i","deviceLabel":"d"})").status, 200);
}

TEST_F(DevServerSecurityTest, EverySpellingOfAControlPathNeedsTheKey) {
    // The routes read a path by its segments, empty ones left out, so each of these is the control API.
    ASSERT_EQ(send("POST", "/control/sessions", withKey(), R"({"code":"123456"})").status, 200);
    for (const char* target : {"//control/restart", "///control//restart", "control/restart", "//control/sessions",
                               "//control/agents", "//control", "//control/codes/claim"}) {
        for (const char* method : {"GET", "POST"}) {
            EXPECT_EQ(send(method, target, {}).status, 401) << method << ' ' << target;
        }
    }
    const auto sessions = json::parse(send("GET", "/control/sessions", withKey()).body);
    ASSERT_EQ(sessions["sessions"].size(), 1U);  // neither forgotten by a restart nor joined by another
    EXPECT_EQ(sessions["sessions"][0]["code"], "123456");
    EXPECT_EQ(send("GET", "//control/health", withKey()).status, 200);
}

TEST_F(DevServerSecurityTest, PreflightsNeverGrantCrossOriginAccess) {
    for (const char* target : {"/control/sessions", "/control/agents/1/send", "/api/support/agent/join", "/"}) {
        const auto answer = send("OPTIONS", target,
                                 withKey({{"Origin", "http://evil.example"},
                                          {"Access-Control-Request-Method", "POST"},
                                          {"Access-Control-Request-Headers", "authorization, content-type"}}));
        EXPECT_EQ(answer.status, 403) << target;
        for (const auto& [name, value] : answer.headers) {
            EXPECT_FALSE(name.starts_with("Access-Control-")) << target << ": " << name;
        }
    }
    const auto normal = send("GET", "/control/health", withKey({{"Origin", "http://evil.example"}}));
    EXPECT_EQ(normal.status, 200);
    EXPECT_EQ(normal.headers.count("Access-Control-Allow-Origin"), 0U);
    EXPECT_EQ(normal.headers.at("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(normal.headers.at("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
}

TEST_F(DevServerSecurityTest, NeitherTheKeyNorAnyTokenReachesTheLog) {
    const auto session = json::parse(send("POST", "/control/sessions", withKey(), R"({"code":"123456"})").body);
    const auto joined = json::parse(send("POST", "/api/support/agent/join", {},
                                         R"({"sessionCode":"123456","deviceInstallationId":"i"})")
                                        .body);
    const auto code = json::parse(
        send("POST", "/api/remote/app-codes", {}, R"({"installId":"i","deviceLabel":"d"})").body);
    send("GET", "/control/agents", {{"Authorization", "Bearer wrong-key-0123456789"}});
    send("GET", "/api/support/agent/ws?token=" + joined["agentToken"].get<std::string>(),
         {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
    server_.stop();
    const std::string log = log_.str();
    EXPECT_NE(log.find("agent #1 joined"), std::string::npos);
    for (const std::string& secret : {std::string(key), session["inviteToken"].get<std::string>(),
                                     joined["agentToken"].get<std::string>(), code["secret"].get<std::string>()}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// What the server answers to a request of which only the request line and headers were sent: the statuses
// of its answers, interim ones included, in order, and whether it then closed the connection. Gives up
// after the deadline, as a client would that never sends the body.
struct AnswerToHeaders {
    std::vector<int> statuses;
    bool closed = false;
};

AnswerToHeaders answerToHeadersAlone(unsigned short port, const std::string& head,
                                     std::chrono::seconds deadline = std::chrono::seconds(10)) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(head));
    AnswerToHeaders answer;
    boost::beast::flat_buffer buffer;
    std::optional<http::response_parser<http::string_body>> parser;
    std::array<char, 256> rest{};
    std::function<void()> readAnswer = [&] {
        parser.emplace();
        http::async_read(socket, buffer, *parser, [&](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            answer.statuses.push_back(parser->get().result_int());
            if (answer.statuses.back() == 100) return readAnswer();
            socket.async_read_some(asio::buffer(rest), [&](boost::system::error_code ec2, std::size_t) {
                answer.closed = ec2 == asio::error::eof || ec2 == asio::error::connection_reset;
            });
        });
    };
    readAnswer();
    context.run_for(deadline);
    return answer;
}

// Host, Origin and key are judged on the request line and headers: a refused request is answered and the
// connection closed while its body, however large it claims to be, has not been sent at all. Only an
// admitted request is asked for its body (100 Continue).
TEST_F(DevServerSecurityTest, RefusedRequestsAreAnsweredWithoutWaitingForTheirBody) {
    const std::string port = std::to_string(port_);
    const std::string sixteenMiB = std::to_string(16 * 1024 * 1024);
    struct Case {
        const char* name;
        std::string head;  // request line and headers, the final empty line included
        std::vector<int> statuses;
        bool closed;
    };
    const auto request = [&](const std::string& line, const std::string& host, const std::string& more,
                             const std::string& length) {
        return line + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: text/plain\r\n" + more +
               "Content-Length: " + length + "\r\n\r\n";
    };
    const std::string own = "127.0.0.1:" + port;
    const Case cases[] = {
        {"another page's form, no key", request("POST /control/sessions", own, "Origin: http://evil.example\r\n", sixteenMiB),
         {403}, true},
        {"no key", request("POST /control/agents/1/send", own, "", sixteenMiB), {401}, true},
        {"wrong key, waiting for 100 Continue",
         request("POST /control/agents/1/send", own,
                 "Authorization: Bearer wrong-key-0123456789abcd\r\nExpect: 100-continue\r\n", sixteenMiB),
         {401}, true},
        {"another host name", request("POST /api/support/agent/join", "evil.example:" + port, "", "60000"), {421}, true},
        {"agent side from another page",
         request("POST /api/support/agent/join", own, "Origin: http://evil.example\r\n", "60000"), {403}, true},
        {"cross-origin preflight", request("OPTIONS /control/sessions", own, "Origin: http://evil.example\r\n", sixteenMiB),
         {403}, true},
        // Admitted: asked for the body, and nothing more is said until it comes.
        {"the console key, waiting for 100 Continue",
         request("POST /control/sessions", own, std::string("Authorization: Bearer ") + key + "\r\nExpect: 100-continue\r\n",
                 sixteenMiB),
         {100}, false},
    };
    for (const auto& c : cases) {
        const auto answer = answerToHeadersAlone(port_, c.head, c.closed ? std::chrono::seconds(10) : std::chrono::seconds(1));
        EXPECT_EQ(answer.statuses, c.statuses) << c.name;
        EXPECT_EQ(answer.closed, c.closed) << c.name;
    }
    const auto sessions = json::parse(send("GET", "/control/sessions", withKey()).body);
    EXPECT_TRUE(sessions["sessions"].empty());
}

TEST(DevServerKey, RandomPerRunAndPrintedAsPartOfTheConsoleAddress) {
    DevServer first(DevServerOptions{"127.0.0.1", 0, nullptr, {}});
    DevServer second(DevServerOptions{"127.0.0.1", 0, nullptr, {}});
    ASSERT_FALSE(first.start());
    ASSERT_FALSE(second.start());
    EXPECT_TRUE(std::regex_match(first.key(), std::regex("[0-9a-f]{32}")));
    EXPECT_NE(first.key(), second.key());
    EXPECT_EQ(first.consoleAddress(), "http://127.0.0.1:" + std::to_string(first.port()) + "/#key=" + first.key());

    DevServer ipv6(DevServerOptions{"::1", 0, nullptr, "chosen-key-0123456789"});
    if (!ipv6.start()) {  // hosts without IPv6 loopback skip this line
        EXPECT_EQ(ipv6.consoleAddress(), "http://[::1]:" + std::to_string(ipv6.port()) + "/#key=chosen-key-0123456789");
    }
    for (const char* bad : {"short", "has space in it 0123", "quote\"0123456789abcdef", "key#with-hash-0123456789"}) {
        DevServer refused(DevServerOptions{"127.0.0.1", 0, nullptr, bad});
        EXPECT_TRUE(refused.start()) << bad;
    }
}

TEST(DevServerKey, ChosenKeysAreLimitedToSafeCharacters) {
    EXPECT_TRUE(RequestGuard::acceptableKey("abcdefghijklmnop"));
    EXPECT_TRUE(RequestGuard::acceptableKey("A-Z_a.z~0123456789"));
    EXPECT_TRUE(RequestGuard::acceptableKey(std::string(128, 'k')));
    EXPECT_FALSE(RequestGuard::acceptableKey(std::string(129, 'k')));
    EXPECT_FALSE(RequestGuard::acceptableKey("abcdefghijklmno"));
    EXPECT_FALSE(RequestGuard::acceptableKey("abcdefghijklmnop,q"));
    EXPECT_FALSE(RequestGuard::acceptableKey("abcdefghijklmnop/q"));
}

}  // namespace
}  // namespace ondrava::devserver
