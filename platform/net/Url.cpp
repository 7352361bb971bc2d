/*
 * Turns a URL string into the pieces a request needs. The characters are checked first, then the
 * URL library splits the string, and the result is normalised so the host, port, Host header and
 * target can go straight into a request.
 */
#include "platform/net/Url.h"

#include <algorithm>

#include "agent_core/config/Url.h"
#include "agent_core/text/Ascii.h"

namespace ondrava {
namespace {

// Nothing outside printable ASCII may reach a request line or a Host header.
bool printableAscii(std::string_view s) {
    // Space (0x20), DEL (0x7f), control bytes and every byte of 0x80 or above fail here, so any
    // non-ASCII character rejects the whole URL.
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f;
    });
}

}  // namespace

std::optional<EndpointUrl> parseEndpointUrl(std::string_view url, UrlKind kind) {
    if (url.empty() || !printableAscii(url)) return std::nullopt;
    const auto parts = Url::parse(url);
    if (!parts || parts->userInfo || !parts->host || parts->host->empty()) return std::nullopt;

    const std::string scheme = Ascii::lower(parts->scheme);
    EndpointUrl out;
    if (scheme == "https" || (kind == UrlKind::webSocket && scheme == "wss")) {
        out.tls = true;
    } else if (scheme == "http" || (kind == UrlKind::webSocket && scheme == "ws")) {
        out.tls = false;
    } else {
        return std::nullopt;
    }
    const std::string defaultPort = out.tls ? "443" : "80";

    if (parts->port) {
        const std::string& port = *parts->port;
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        // At most five digits get past the check above, so stoi cannot overflow. Leading zeros
        // fall away here: "0443" becomes "443", which then equals the https default and is left
        // out of the Host header.
        const int number = std::stoi(port);
        if (number < 1 || number > 65535) return std::nullopt;
        out.port = std::to_string(number);
    } else {
        out.port = defaultPort;
    }

    out.host = parts->ipv6Host ? *parts->host : Ascii::lower(*parts->host);
    out.hostHeader = parts->ipv6Host ? "[" + out.host + "]" : out.host;
    if (out.port != defaultPort) out.hostHeader += ":" + out.port;

    out.target = parts->pathAndQuery;
    // A URL with no path gives "/", and a bare query such as "?a=1" gives "/?a=1".
    if (out.target.empty() || out.target.front() == '?') out.target.insert(0, "/");
    return out;
}

}  // namespace ondrava
