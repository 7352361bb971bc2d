/*
 * Checks how parseEndpointUrl turns an endpoint string into the parts needed to open a connection:
 * whether to use TLS, the host to dial, the port as text, the request target and the Host header
 * value. Each test feeds literal URLs and compares the parsed fields, except the last. That one
 * builds the HTTP join URL and the WebSocket URL from the same AgentConfig base and requires both
 * to parse to the same TLS flag, host, port and Host header.
 */
#include "platform/net/Url.h"

#include <gtest/gtest.h>

#include "agent_core/config/AgentConfig.h"

namespace ondrava {
namespace {

TEST(EndpointUrl, HttpAndHttpsWithDefaultPorts) {
    // The scheme is matched without regard to case and the host comes back lower-cased. With no
    // port given, 80 is filled in as text, and the Host header then carries no port.
    auto plain = parseEndpointUrl("http://Example.COM/api/support/agent/join", UrlKind::http);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->tls);
    EXPECT_EQ(plain->host, "example.com");
    EXPECT_EQ(plain->port, "80");
    EXPECT_EQ(plain->target, "/api/support/agent/join");
    EXPECT_EQ(plain->hostHeader, "example.com");

    // The fragment is cut from the target but the query stays. A port that is not the scheme's
    // default is kept in the Host header as host:port.
    auto secure = parseEndpointUrl("HTTPS://support.example:8443/p?q=1#frag", UrlKind::http);
    ASSERT_TRUE(secure);
    EXPECT_TRUE(secure->tls);
    EXPECT_EQ(secure->port, "8443");
    EXPECT_EQ(secure->target, "/p?q=1");
    EXPECT_EQ(secure->hostHeader, "support.example:8443");
}

TEST(EndpointUrl, WebSocketSchemes) {
    // A non-default port (19574) shows in the Host header even for a plain ws URL.
    auto ws = parseEndpointUrl("ws://127.0.0.1:19574/api/support/agent/ws?token=abc", UrlKind::webSocket);
    ASSERT_TRUE(ws);
    EXPECT_FALSE(ws->tls);
    EXPECT_EQ(ws->host, "127.0.0.1");
    EXPECT_EQ(ws->target, "/api/support/agent/ws?token=abc");
    EXPECT_EQ(ws->hostHeader, "127.0.0.1:19574");

    auto wss = parseEndpointUrl("wss://support.example/api/support/agent/ws?token=abc", UrlKind::webSocket);
    ASSERT_TRUE(wss);
    EXPECT_TRUE(wss->tls);
    EXPECT_EQ(wss->port, "443");
    EXPECT_EQ(wss->hostHeader, "support.example");

    // The http kind accepts only http and https, so a WebSocket scheme makes the parse fail.
    EXPECT_FALSE(parseEndpointUrl("ws://example.com/", UrlKind::http));
    EXPECT_FALSE(parseEndpointUrl("wss://example.com/", UrlKind::http));
}

TEST(EndpointUrl, Ipv6LiteralKeepsBracketsOnlyInTheHostHeader) {
    // A query with no path still yields a target starting with "/". The brackets are dropped from
    // host so it can be dialled, but kept in the Host header, where the port follows them.
    auto url = parseEndpointUrl("http://[::1]:8080?x", UrlKind::http);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "::1");
    EXPECT_EQ(url->hostHeader, "[::1]:8080");
    EXPECT_EQ(url->target, "/?x");
}

TEST(EndpointUrl, MissingPathBecomesSlash) {
    auto url = parseEndpointUrl("https://example.com", UrlKind::http);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->target, "/");
    EXPECT_EQ(url->hostHeader, "example.com");
    // Writing the default port 443 out leaves the same Host header as leaving it off.
    auto explicitDefault = parseEndpointUrl("https://example.com:443/", UrlKind::http);
    ASSERT_TRUE(explicitDefault);
    EXPECT_EQ(explicitDefault->hostHeader, "example.com");
}

TEST(EndpointUrl, RefusesWhatCannotBeSentSafely) {
    // Each entry fails for one reason: empty input, no scheme, an unknown scheme, an empty host,
    // user info, port 0 or 65536, an empty or non-digit port, a space in the host or path, CR LF
    // in the path, an unclosed or non-hex IPv6 literal, and a non-ASCII host.
    for (const char* bad : {"", "example.com/path", "ftp://example.com/", "http://", "http:///path",
                            "http://user:pw@example.com/", "http://example.com:0/", "http://example.com:65536/",
                            "http://example.com:/", "http://example.com:8a/", "http://exa mple.com/",
                            "http://example.com/a b", "http://example.com/\r\nX-Injected: 1",
                            "http://[::1/", "http://[zz]/", "http://exämple.com/"}) {
        EXPECT_FALSE(parseEndpointUrl(bad, UrlKind::http)) << bad;
    }
}

TEST(EndpointUrl, TheWebSocketIsEncryptedWheneverTheJoinIs) {
    // The join and the WebSocket carry the same secrets; whatever way the API base spells its scheme and
    // host, both reach the same host and port, and the socket uses TLS exactly when the join does.
    for (const char* base : {"https://support.example", "HTTPS://support.example", "hTTps://support.example:8443/p",
                             "http://127.0.0.1:19574", "HTTP://localhost", "https://[::1]:9443",
                             "http://[0:0::1]", "HTTPS://[2001:db8::1]"}) {
        const AgentConfig config(base);
        // value_or("") turns a URL that AgentConfig could not build into an empty string, which
        // the parser refuses, so the ASSERT_TRUE below also catches a missing URL.
        const auto join = parseEndpointUrl(config.url("/api/support/agent/join").value_or(""), UrlKind::http);
        const auto socket = parseEndpointUrl(config.webSocketURL("t").value_or(""), UrlKind::webSocket);
        ASSERT_TRUE(join) << base;
        ASSERT_TRUE(socket) << base;
        EXPECT_EQ(socket->tls, join->tls) << base;
        EXPECT_EQ(socket->host, join->host) << base;
        EXPECT_EQ(socket->port, join->port) << base;
        EXPECT_EQ(socket->hostHeader, join->hostHeader) << base;
    }
}

}  // namespace
}  // namespace ondrava
