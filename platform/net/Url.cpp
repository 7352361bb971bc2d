#include "platform/net/Url.h"

#include <algorithm>
#include <cctype>

namespace ondrava {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool printableAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f;
    });
}

bool validRegName(std::string_view host) {
    // Letters, digits and the characters a host name or a percent-free reg-name may use.
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

bool validIpv6Literal(std::string_view host) {
    return host.size() >= 2 && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
}

}  // namespace

std::optional<EndpointUrl> parseEndpointUrl(std::string_view url, UrlKind kind) {
    if (url.empty() || !printableAscii(url)) return std::nullopt;
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    const std::string scheme = lower(url.substr(0, schemeEnd));

    EndpointUrl out;
    if (scheme == "https") {
        out.tls = true;
    } else if (scheme == "http") {
        out.tls = false;
    } else if (kind == UrlKind::webSocket && scheme == "wss") {
        out.tls = true;
    } else if (kind == UrlKind::webSocket && scheme == "ws") {
        out.tls = false;
    } else {
        return std::nullopt;
    }
    const std::string defaultPort = out.tls ? "443" : "80";

    std::string_view rest = url.substr(schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view hostPart;
    std::string_view portPart;
    bool ipv6 = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        hostPart = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            portPart = after.substr(1);
            if (portPart.empty()) return std::nullopt;
        }
        if (!validIpv6Literal(hostPart)) return std::nullopt;
        ipv6 = true;
    } else {
        const auto colon = authority.find(':');
        hostPart = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            portPart = authority.substr(colon + 1);
            if (portPart.empty()) return std::nullopt;
        }
        if (!validRegName(hostPart)) return std::nullopt;
    }

    if (!portPart.empty()) {
        if (portPart.size() > 5 || !std::all_of(portPart.begin(), portPart.end(),
                                                [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        const int port = std::stoi(std::string(portPart));
        if (port < 1 || port > 65535) return std::nullopt;
        out.port = std::to_string(port);
    } else {
        out.port = defaultPort;
    }

    out.host = ipv6 ? std::string(hostPart) : lower(hostPart);
    out.hostHeader = ipv6 ? "[" + out.host + "]" : out.host;
    if (out.port != defaultPort) out.hostHeader += ":" + out.port;

    if (const auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    if (tail.empty() || tail.front() == '?') {
        out.target = "/" + std::string(tail);
    } else {
        out.target = std::string(tail);
    }
    return out;
}

}  // namespace ondrava
