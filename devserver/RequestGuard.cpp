/*
 * Checks each request before routing, in a fixed order, so the first failure picks the status. The
 * Host must name loopback, with this server's port except on /api/, where any port is accepted.
 * OPTIONS is refused, and when an Origin is present, state-changing requests and the staff
 * WebSocket must come from this server's own origin. /control/ requests must carry the per-run
 * key, either as a Bearer header or as a WebSocket subprotocol.
 */
#include "devserver/RequestGuard.h"

#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address.hpp>

#include "devserver/Random.h"
#include "devserver/RequestTarget.h"

namespace ondrava::devserver {
namespace {

// ASCII-only lowering, so the result never depends on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool loopbackName(std::string_view name) {
    if (equalsIgnoringCase(name, "localhost")) return true;
    // Strips the brackets from "[::1]" so make_address sees "::1"; the size test leaves "[]" as it
    // is.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(name), ec);
    // Only literal addresses pass: any 127.x.y.z or ::1 does, while a host name other than
    // localhost fails, because make_address does no name lookup.
    return !ec && address.is_loopback();
}

// Every method except GET and HEAD counts, including unknown ones.
bool stateChanging(std::string_view method) { return method != "GET" && method != "HEAD"; }

}  // namespace

RequestGuard::RequestGuard(unsigned short port, std::string key) : port_(port), key_(std::move(key)) {}

bool RequestGuard::ownHost(std::string_view host, bool anyPort) const {
    host = trimmed(host);
    std::string_view name = host;
    std::optional<unsigned> port;
    // The last ']' separates a port colon from IPv6 colons: in "[::1]:8080" the last colon follows
    // ']', so the port is 8080, while in "[::1]" it lies inside and there is no port.
    const auto colon = host.rfind(':');
    const auto bracket = host.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        name = host.substr(0, colon);
        const std::string_view digits = host.substr(colon + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A colon must be followed by digits only: "localhost:" and "localhost:80x" both fail.
        if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return false;
        port = value;
    }
    // An unbracketed name that still holds a colon, such as "::1" or "::1:80", is refused.
    if (name.find(':') != std::string_view::npos && name.front() != '[') return false;  // bare IPv6 needs []
    // A Host without a port means 80, so "localhost" matches only a server on port 80 unless
    // anyPort is set.
    return loopbackName(name) && (anyPort || port.value_or(80) == port_);
}

bool RequestGuard::acceptableKey(std::string_view key) {
    return key.size() >= 16 && key.size() <= 128 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '~' || c == '-';
           });
}

bool RequestGuard::keyGiven(const RequestFacts& request) const {
    bool given = false;
    if (request.authorization) {
        const std::string_view value = trimmed(*request.authorization);
        constexpr std::string_view scheme = "Bearer ";
        // The scheme name matches in any case, and the value must be longer than "Bearer " so that
        // something follows it.
        if (value.size() > scheme.size() && equalsIgnoringCase(value.substr(0, scheme.size()), scheme)) {
            given = sameSecret(trimmed(value.substr(scheme.size())), key_);
        }
    }
    if (request.upgrade && request.protocols) {
        std::string_view rest = *request.protocols;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view item = trimmed(rest.substr(0, comma));
            if (item.starts_with(keyProtocolPrefix)) {
                // A match can only set given, never clear it, so one right key among several
                // offers, or a right Bearer header, is enough.
                given = sameSecret(item.substr(keyProtocolPrefix.size()), key_) || given;
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return given;
}

std::optional<Refusal> RequestGuard::check(const RequestFacts& request) const {
    // A page that reaches us under its own host name (DNS rebinding) is turned away before anything else.
    const bool agentSide = agentPath(request.path);
    // The Host is checked on every path; on the agent side anyPort relaxes only the port, not the
    // name.
    if (!request.host || !ownHost(*request.host, agentSide)) {
        return Refusal{421, "this server answers only to its loopback address"};
    }
    // Cross-origin requests never get permission; there is no preflight that could grant it.
    if (request.method == "OPTIONS") return Refusal{403, "cross-origin requests are not allowed"};
    const bool staffSocket = request.upgrade && controlPath(request.path);
    // A request without an Origin header skips this check, and so do GET and HEAD unless they are
    // the staff WebSocket.
    if (request.origin && (stateChanging(request.method) || staffSocket)) {
        const std::string ownOrigin = "http://" + std::string(trimmed(*request.host));
        if (!equalsIgnoringCase(trimmed(*request.origin), ownOrigin)) {
            return Refusal{403, "requests from other web pages are not allowed"};
        }
    }
    // The key is checked last, so a right key never overrides a bad Host or a foreign Origin.
    if (controlPath(request.path) && !keyGiven(request)) {
        return Refusal{401, "the console key is missing or wrong"};
    }
    return std::nullopt;
}

}  // namespace ondrava::devserver
