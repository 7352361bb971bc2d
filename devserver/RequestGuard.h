// Who may reach the development server, checked before any route runs: only this machine's own names for
// it, no other web page's requests, and the per-run console key for everything that plays the staff member.
// Immutable after construction; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondrava::devserver {

// The headers and target of one request, as far as the checks need them.
struct RequestFacts {
    std::string_view method;
    std::string_view path;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> authorization;  // "Bearer <key>"
    std::optional<std::string_view> protocols;      // Sec-WebSocket-Protocol, for WebSocket upgrades
    bool upgrade = false;
};

struct Refusal {
    int status = 403;
    std::string message;
};

class RequestGuard {
public:
    // The WebSocket subprotocol the staff channel speaks; the browser also offers "ondrava-key.<key>",
    // since a browser cannot set other headers on a WebSocket.
    static constexpr std::string_view staffProtocol = "ondrava-staff";
    static constexpr std::string_view keyProtocolPrefix = "ondrava-key.";

    RequestGuard(unsigned short port, std::string key);

    // Absent when the request may go on to its route; otherwise the answer to refuse it with:
    // 421 for a Host that is not this server on loopback, 403 for a CORS preflight or a state-changing
    // request or staff WebSocket from another origin, 401 for staff requests without the right key.
    // The agent's side (/api/…) accepts a loopback name with any port, so that a port forwarder on this
    // machine may stand between agent and server; everything else needs this server's own port too.
    std::optional<Refusal> check(const RequestFacts& request) const;

    // Whether `host` (a Host header) names this server on loopback: "localhost", 127.x.y.z or [::1], with
    // this server's port (or, with anyPort, a loopback name with any port).
    bool ownHost(std::string_view host, bool anyPort = false) const;

    // A key a person may choose with --key: 16 to 128 of A-Z a-z 0-9 . _ ~ - (safe in a URL fragment, a
    // header and a WebSocket subprotocol).
    static bool acceptableKey(std::string_view key);

private:
    bool keyGiven(const RequestFacts& request) const;

    unsigned short port_;
    std::string key_;
};

}  // namespace ondrava::devserver
