// The parts of an http, https, ws or wss URL that a connection needs, read with the URL library; a pure
// parser, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondrava {

struct EndpointUrl {
    bool tls = false;          // https or wss
    std::string host;          // as written, without the brackets of an IPv6 literal
    std::string port;          // decimal; the scheme's default when none was written
    std::string target;        // path and query, never empty ("/" at least); the fragment dropped
    std::string hostHeader;    // host (bracketed for IPv6) and ":port" unless it is the default port
};

enum class UrlKind { http, webSocket };

// Absent unless the URL is absolute with the scheme of its kind (http/https for http; ws/wss, or http/https
// meaning the same, for webSocket), has a host, no user information, a port from 1 to 65535 when one is
// written, and only printable ASCII (no spaces or control characters, so nothing can split a header).
std::optional<EndpointUrl> parseEndpointUrl(std::string_view url, UrlKind kind);

}  // namespace ondrava
