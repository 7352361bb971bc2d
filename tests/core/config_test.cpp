#include <string>

#include <gtest/gtest.h>

#include "agent_core/config/AgentConfig.h"
#include "agent_core/config/Credential.h"
#include "agent_core/config/DeviceInfo.h"
#include "agent_core/config/JoinOutcome.h"
#include "agent_core/json/Json.h"

namespace ondrava {
namespace {

TEST(AgentConfigTest, NormalisesTheApiBase) {
    const struct {
        std::optional<std::string_view> given;
        std::string expected;
    } cases[] = {
        {" https://a.example/ \n", "https://a.example"},
        {"https://a.example//", "https://a.example/"},
        {"http://127.0.0.1:19574/prefix", "http://127.0.0.1:19574/prefix"},
        {"", std::string(AgentConfig::defaultApiBase())},
        {" \t\u00a0\n", std::string(AgentConfig::defaultApiBase())},
        {std::nullopt, std::string(AgentConfig::defaultApiBase())},
    };
    for (const auto& c : cases) EXPECT_EQ(AgentConfig(c.given).apiBase(), c.expected);
    EXPECT_TRUE(AgentConfig::defaultApiBase().starts_with("https://"));
    EXPECT_FALSE(AgentConfig::defaultApiBase().ends_with("/"));
}

TEST(AgentConfigTest, Urls) {
    AgentConfig config("https://host.example/base");
    EXPECT_EQ(config.url("/api/support/agent/join"), "https://host.example/base/api/support/agent/join");
    EXPECT_FALSE(AgentConfig("not a url").url("/x"));
    EXPECT_FALSE(AgentConfig("localhost:8080").url("/x"));
    EXPECT_FALSE(AgentConfig("https://user:secret@host.example").url("/x"));
    EXPECT_FALSE(AgentConfig("https://@host.example").url("/x"));

    const struct {
        const char* base;
        const char* token;
        std::optional<std::string> expected;
    } ws[] = {
        {"https://host.example/base", "t1", "wss://host.example/base/api/support/agent/ws?token=t1"},
        {"http://127.0.0.1:19574", "a b&c=d/é", "ws://127.0.0.1:19574/api/support/agent/ws?token=a%20b%26c%3Dd%2F%C3%A9"},
        {"https://h.example/p?x=1", "t", "wss://h.example/p?token=t"},  // the path joins the query, then both go
        // Schemes are case-insensitive: a base that joins over TLS never sends its token in clear text.
        {"HTTPS://h.example", "t", "wss://h.example/api/support/agent/ws?token=t"},
        {"hTtPs://h.example:8443", "t", "wss://h.example:8443/api/support/agent/ws?token=t"},
        {"HTTP://h.example", "t", "ws://h.example/api/support/agent/ws?token=t"},
        // Hosts stay as given, IP literals included.
        {"http://[::1]:19574", "t", "ws://[::1]:19574/api/support/agent/ws?token=t"},
        {"https://[2001:DB8::a:1]/p", "t", "wss://[2001:DB8::a:1]/p/api/support/agent/ws?token=t"},
        {"https://[v7.x]", "t", "wss://[v7.x]/api/support/agent/ws?token=t"},
        {"http://127.0.0.1", "t", "ws://127.0.0.1/api/support/agent/ws?token=t"},
        {"https://Host.Example", "t", "wss://Host.Example/api/support/agent/ws?token=t"},
        {"not a url", "t", std::nullopt},
        {"https://user:secret@h.example", "t", std::nullopt},
    };
    for (const auto& c : ws) EXPECT_EQ(AgentConfig(c.base).webSocketURL(c.token), c.expected) << c.base;
}

TEST(CredentialTest, TypedCodes) {
    const struct {
        const char* typed;
        std::optional<std::string> code;
    } cases[] = {
        {"123456", "123456"},   {"123 456", "123456"},  {"123-456", "123456"}, {"123.456", "123456"},
        {"  123456\n", "123456"}, {"1234", "1234"},     {"12345678", "12345678"},
        {"\u00a0123\u2003456", "123456"},
        {"123", std::nullopt},  {"123456789", std::nullopt}, {"123a456", std::nullopt},
        {"１２３４５６", std::nullopt}, {"", std::nullopt},  {"123_456", std::nullopt},
        {"1\u0301234", std::nullopt},  // a digit with a combining mark is not a digit
    };
    for (const auto& c : cases) {
        auto credential = Credential::code(c.typed);
        EXPECT_EQ(credential ? std::optional(credential->value()) : std::nullopt, c.code) << c.typed;
        if (credential) {
            EXPECT_EQ(credential->kind(), Credential::Kind::Code);
        }
    }
}

TEST(CredentialTest, InviteLinks) {
    const std::string hex16 = "0123456789abcDEF";
    const std::string hex128(128, 'a');
    const std::string good = "qlv_" + hex16;
    const struct {
        std::string url;
        std::optional<std::string> token;
    } cases[] = {
        {"quellin://redeem?origin=http://localhost:19574&token=" + good, good},
        {"QUELLIN://REDEEM/any/path?origin=http%3A%2F%2Flocalhost%3A19574%2F&token=" + good, good},
        {"quellin://redeem?origin=https://ondrava.example/&token=qlv_" + hex128, "qlv_" + hex128},
        {"quellin://redeem?origin=http://localhost:19574&token=" + good + "&token=qlv_ffffffffffffffff", good},
        {"quellin://redeem?Origin=http://localhost:19574&token=" + good, std::nullopt},
        {"quellin://redeem?origin=https://evil.example&token=" + good, std::nullopt},
        {"quellin://redeem?token=" + good, std::nullopt},
        {"quellin://redeem?origin=http://localhost:19574&token=qlv_" + hex16.substr(1), std::nullopt},
        {"quellin://redeem?origin=http://localhost:19574&token=qlv_" + hex128 + "a", std::nullopt},
        {"quellin://redeem?origin=http://localhost:19574&token=qlv_0123456789abcdeg", std::nullopt},
        {"quellin://redeem?origin=http://localhost:19574&token=xyz_" + hex16, std::nullopt},
        {"quellin://redeem?origin=http://localhost:19574&token=", std::nullopt},
        {"quellin://other?origin=http://localhost:19574&token=" + good, std::nullopt},
        {"https://redeem?origin=http://localhost:19574&token=" + good, std::nullopt},
        {"quellin://redeem", std::nullopt},
        {"quellin:redeem?origin=http://localhost:19574&token=" + good, std::nullopt},
        {"not a link at all", std::nullopt},
    };
    for (const auto& c : cases) {
        auto credential = Credential::invite(c.url);
        EXPECT_EQ(credential ? std::optional(credential->value()) : std::nullopt, c.token) << c.url;
        if (credential) {
            EXPECT_EQ(credential->kind(), Credential::Kind::Invite);
        }
    }
}

// Query values were once copied as C strings, so a "%00" cut a value short and a link that should have
// been refused joined; a NUL anywhere in what the link decodes to refuses it.
TEST(CredentialTest, InviteLinksDecodingToNulAreRefused) {
    const std::string good = "qlv_0123456789abcdef";
    const std::string origin = "origin=http://localhost:19574";
    const std::string cases[] = {
        "quellin://redeem?" + origin + "&token=" + good + "%00;$(id)",
        "quellin://redeem?" + origin + "&token=" + good + "%00",
        "quellin://redeem?origin=http://localhost:19574%00.evil.example&token=" + good,
        "quellin://redeem?origin%00x=http://localhost:19574&token=" + good,
        "quellin://redeem?" + origin + "&token=" + good + "&note=%00",
        "quellin://redeem?" + origin + "&token%00=x&token=" + good,
        "quellin://redeem/%00?" + origin + "&token=" + good,
        "quellin://redeem?" + origin + "&token=" + good + "#%00",
        std::string("quellin://redeem?") + origin + "&token=" + good + std::string(1, '\0') + "x",
    };
    for (const auto& url : cases) {
        EXPECT_FALSE(Credential::invite(url)) << url;
    }
    EXPECT_TRUE(Credential::invite("quellin://redeem?" + origin + "&token=" + good + "&note=%2500"));
}

TEST(CredentialTest, JoinPathAndBodyDifferByKind) {
    const JsonObject info{{"platform", "mac"}};
    const auto code = *Credential::code("123456");
    EXPECT_EQ(code.joinPath(), "/api/support/agent/join");
    EXPECT_EQ(code.joinBody("id-1", info),
              R"({"deviceInfo":{"platform":"mac"},"deviceInstallationId":"id-1","sessionCode":"123456"})");
    const auto invite = *Credential::invite("quellin://redeem?origin=http://localhost:19574&token=qlv_0123456789abcdef");
    EXPECT_EQ(invite.joinPath(), "/api/support/agent/redeem");
    EXPECT_EQ(invite.joinBody("id-1", info),
              R"({"deviceInfo":{"platform":"mac"},"deviceInstallationId":"id-1","inviteToken":"qlv_0123456789abcdef"})");
    EXPECT_NE(code, invite);
    EXPECT_EQ(Credential::sessionCode("123456"), code);
}

TEST(JoinOutcomeTest, MapsEveryResponse) {
    using J = JoinOutcome;
    const struct {
        int status;
        std::optional<std::string_view> body;
        JoinOutcome expected;
    } cases[] = {
        {200, R"({"agentToken":"tok"})", {J::Joined{"tok"}}},
        {201, R"({"agentToken":"tok"})", {J::Joined{"tok"}}},
        {200, R"({"agentToken":""})", {J::Refused{"Không vào được phiên hỗ trợ (HTTP 200)."}}},
        {200, R"({"agentToken":"","message":"m"})", {J::Refused{"m"}}},
        {0, std::nullopt, {J::Retry{"Máy chủ đang bận, đang thử lại…"}}},
        {503, R"({"message":"bảo trì"})", {J::Retry{"bảo trì"}}},
        {408, std::nullopt, {J::Retry{"Máy chủ đang bận, đang thử lại…"}}},
        {429, "{}", {J::Retry{"Máy chủ đang bận, đang thử lại…"}}},
        {404, R"({"error":"e","message":"m"})", {J::Refused{"e"}}},
        {404, R"({"error":"","message":"m"})", {J::Refused{""}}},
        {404, R"({"error":5,"message":"m"})", {J::Refused{"m"}}},
        {400, "<html>", {J::Refused{"Không vào được phiên hỗ trợ (HTTP 400)."}}},
        {499, "[]", {J::Refused{"Không vào được phiên hỗ trợ (HTTP 499)."}}},
        {302, std::nullopt, {J::Refused{"Không vào được phiên hỗ trợ (HTTP 302)."}}},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinOutcome::from(c.status, c.body), c.expected) << c.status;
}

TEST(DeviceInfoTest, DescribesTheMachineInNineMembers) {
    const auto info = deviceInfo({"Debian GNU/Linux 12 (bookworm)", "12", "x86_64", "my-host", "1.2.3"});
    EXPECT_EQ(Json::text(info),
              R"({"agentVersion":"1.2.3","app":"support-agent-linux","arch":"x86_64","architecture":"x86_64",)"
              R"j("hostname":"my-host","launch":"installed","os":"Debian GNU\/Linux 12 (bookworm)","osVersion":"12",)j"
              R"("platform":"linux"})");

    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "ệ";  // one character, several bytes
    EXPECT_EQ(deviceInfo({"os", "1", "x", longName, "v"}).string("hostname"),
              longName.substr(0, 80 * std::string("ệ").size()));
}

TEST(DeviceInfoTest, ReconnectDelays) {
    const std::pair<std::int64_t, double> cases[] = {{-5, 1}, {0, 1}, {1, 2}, {2, 3}, {3, 5}, {1000, 5}};
    for (auto [attempt, delay] : cases) EXPECT_EQ(reconnectDelay(attempt), delay) << attempt;
}

}  // namespace
}  // namespace ondrava
