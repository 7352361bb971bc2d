// What the development server does with HTTP requests from outside, in-process and without sockets: the
// bytes parsed as the server parses them (one request after another on a kept-alive connection), admitted
// or refused before any route runs, then routed on a state that holds a session, a connected agent with a
// frame and a text, and a support code. The first byte says whether the peer is on loopback.
//
// Held for every request, beyond not crashing: a refused request changes nothing; an admitted one names
// this server on loopback in its Host (with its port, except on the agent's side) and, when it changes
// state, carries no other page's Origin; without the console key nothing reaches the control API (no
// session made, ended or forgotten, no code claimed, declined or expired, no token expired or revoked, no
// message to the agent, no invite token read); no agent WebSocket is admitted with a token the server did
// not issue; every JSON answer is an object, and every failure says why in "error"; a body read as JSON
// is one object within the nesting limit and writes back to the same value.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include <boost/beast/http.hpp>

#include "agent_core/json/Json.h"
#include "agent_core/screen/FrameCodec.h"
#include "devserver/JsonBody.h"
#include "devserver/Log.h"
#include "devserver/RequestAdmission.h"
#include "devserver/RequestGuard.h"
#include "devserver/RequestTarget.h"
#include "devserver/ServerState.h"

namespace {

using namespace ondrava::devserver;
namespace http = boost::beast::http;

constexpr unsigned short ownPort = 19574;
constexpr std::string_view key = "fuzz-console-key-0123456789";
constexpr int maxRequests = 8;

void check(bool held) {
    if (!held) std::abort();
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool allDigits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// This machine's own names for this server, written out apart from the guard: "localhost", an IPv4
// address in 127.0.0.0/8 or [::1] (a scope id allowed), then the port or none (80).
bool loopbackHost(std::string_view host, bool anyPort) {
    host = trimmed(host);
    if (host.find('\0') != std::string_view::npos) return false;
    std::string_view name = host;
    std::string_view port;
    bool hasPort = false;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            hasPort = true;
        }
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        hasPort = true;
    }
    if (hasPort) {
        if (!allDigits(port)) return false;
        const auto significant = port.find_first_not_of('0');
        const std::string_view value = significant == std::string_view::npos ? "0" : port.substr(significant);
        if (!anyPort && value != std::to_string(ownPort)) return false;
    } else if (!anyPort) {
        return false;  // port 80 is not ours
    }
    if (sameIgnoringCase(name, "localhost")) return true;
    if (name.starts_with('[')) {
        std::string inside(name.substr(1, name.size() - 2));
        inside = inside.substr(0, inside.find('%'));
        in6_addr address{};
        return inet_pton(AF_INET6, inside.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
    }
    in_addr address{};
    const std::string text(name);
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

class RecordingLink final : public AgentLink {
public:
    void sendText(std::string) override { ++calls; }
    void byeAndClose(std::string) override { ++calls; }
    void drop(bool) override { ++calls; }
    std::size_t calls = 0;
};

class RecordingFeed final : public StaffFeed {
public:
    void event(const json& event) override {
        ++events;
        if (event.value("event", "") == "reset") ++resets;
    }
    void frame(std::int64_t, std::string_view) override {}
    std::size_t events = 0;
    std::size_t resets = 0;
};

// The state as the control API would show it, for comparing before and after one request.
struct Seen {
    json sessions;  // without their agents
    std::map<std::int64_t, json> codes;   // id, status and who claimed it
    std::map<std::int64_t, json> agents;  // id, connection, token and what it sent
    std::size_t linkCalls = 0;
    std::size_t events = 0;
    std::size_t resets = 0;
    std::size_t logBytes = 0;
};

struct World {
    World() {
        state.setFeed(&feed);
        const auto session = json::parse(ask("POST", "/control/sessions", R"({"code":"123456"})").body);
        inviteToken = session.at("inviteToken").get<std::string>();
        const auto joined = json::parse(ask("POST", "/api/support/agent/join",
                                            R"({"sessionCode":"123456","deviceInstallationId":"fuzz-install"})")
                                            .body);
        agentToken = joined.at("agentToken").get<std::string>();
        const auto admission = state.admit(agentToken);
        check(admission.status == 0);
        state.attach(admission.agentId, link);
        state.receivedText(admission.agentId, *link, R"({"type":"ready","deviceInstallationId":"fuzz-install"})");
        const auto frame = ondrava::FrameCodec::build(ondrava::FrameCodec::header(1, 2, 2, 0, 1, 0, 0), "jpeg");
        check(frame.has_value());
        state.receivedBinary(admission.agentId, *frame);
        check(ask("POST", "/api/remote/app-codes", R"({"installId":"fuzz-install","deviceLabel":"fuzz"})").status ==
              200);
        check(ask("POST", "/api/support/agent/join", R"({"sessionCode":"123456","deviceInstallationId":"other"})")
                  .status == 200);
    }

    HttpReply ask(const char* method, const char* path, std::string body = {}) {
        HttpRequestView request;
        request.method = method;
        request.path = path;
        request.body = std::move(body);
        return state.handle(request);
    }

    Seen seen() {
        Seen out;
        out.sessions = json::parse(ask("GET", "/control/sessions").body).at("sessions");
        for (auto& session : out.sessions) session.erase("agents");  // joining adds to it
        const json codes = json::parse(ask("GET", "/control/codes").body);
        for (const auto& code : codes.at("codes")) {
            json kept = code;
            kept.erase("expiresInSec");
            out.codes[code.at("id").get<std::int64_t>()] = kept;
        }
        const json agents = json::parse(ask("GET", "/control/agents").body);
        for (const auto& agent : agents.at("agents")) {
            out.agents[agent.at("agentId").get<std::int64_t>()] =
                json{{"connected", agent.at("connected")}, {"token", agent.at("token")}, {"texts", agent.at("texts")}};
        }
        out.linkCalls = link->calls;
        out.events = feed.events;
        out.resets = feed.resets;
        out.logBytes = logText.str().size();
        return out;
    }

    std::ostringstream logText;
    Log log{&logText};
    ServerState state{log};
    RecordingFeed feed;
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    RequestGuard guard{ownPort, std::string(key)};
    std::string inviteToken;
    std::string agentToken;
};

// Nothing that only the control API may do happened between `before` and `after`.
void noStaffEffects(const Seen& before, const Seen& after) {
    check(after.sessions == before.sessions);
    check(after.linkCalls == before.linkCalls);
    check(after.resets == before.resets);
    for (const auto& [id, code] : after.codes) {
        const auto earlier = before.codes.find(id);
        if (earlier == before.codes.end()) {
            check(code.at("status") == "pending");  // the agent's side only ever issues a code
        } else {
            check(code == earlier->second);
        }
    }
    for (const auto& [id, agent] : before.agents) {
        const auto later = after.agents.find(id);
        check(later != after.agents.end());
        check(later->second.at("connected") == agent.at("connected"));
        check(later->second.at("texts") == agent.at("texts"));
        // Joining again gives a fresh, valid token; only the control API expires or revokes one.
        if (later->second.at("token") != "valid") check(later->second.at("token") == agent.at("token"));
    }
}

void wellFormed(const HttpReply& reply) {
    check(reply.status >= 200 && reply.status <= 599);
    if (reply.contentType != "application/json") return;
    const auto body = parseObject(reply.body);
    check(body.has_value());
    if (reply.status >= 400) check(body->contains("error") && body->at("error").is_string());
}

std::optional<std::string_view> field(const http::request_header<>& request, http::field name) {
    const auto it = request.find(name);
    if (it == request.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

// Feeds `parser` from the front of `input` until it has what it asks for; false when the bytes are malformed.
bool feed(http::request_parser<http::string_body>& parser, std::string_view& input) {
    boost::system::error_code ec;
    while (!input.empty() && !parser.is_done()) {
        const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
        input.remove_prefix(used);
        if (ec || used == 0) return false;
        if (parser.is_header_done() && !parser.get().has_content_length() && !parser.chunked()) break;
    }
    return true;
}

// The request line and headers of one request taken from the front of `input`, the body left unread, as
// the server reads them before it admits or refuses; false when they are incomplete or malformed, as the
// server would then answer nothing or close.
bool readHeader(http::request_parser<http::string_body>& parser, std::string_view& input) {
    parser.header_limit(maxRequestHeaderBytes);
    parser.body_limit(maxControlBodyBytes);
    parser.eager(false);
    return feed(parser, input) && parser.is_header_done();
}

// The body of an admitted request, within the size its target may have; false when it is too large,
// incomplete or malformed.
bool readBody(http::request_parser<http::string_body>& parser, std::string_view& input) {
    const auto target = parser.get().target();
    const std::size_t limit = bodyLimit(std::string_view(target.data(), target.size()));
    if (parser.content_length().value_or(0) > limit) return false;
    parser.body_limit(limit);
    parser.eager(true);
    if (!parser.is_done() && !feed(parser, input)) return false;
    return parser.is_done();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool fromLoopback = (data[0] & 1) == 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    World world;

    for (int n = 0; n < maxRequests && !input.empty(); ++n) {
        const std::string_view raw = input;
        http::request_parser<http::string_body> parser;
        if (!readHeader(parser, input)) break;
        const auto& header = parser.get();
        const auto host = field(header, http::field::host);
        const auto origin = field(header, http::field::origin);
        const std::string method(header.method_string());
        const bool keepAlive = header.keep_alive();

        // Admitted or refused on the request line and headers alone: a refused request's body is never read.
        const Seen before = world.seen();
        auto admitted = admitRequest(header, fromLoopback, world.guard);
        if (const auto* refusal = std::get_if<Refusal>(&admitted)) {
            check(refusal->status == 401 || refusal->status == 403 || refusal->status == 421);
            const Seen after = world.seen();
            check(after.events == before.events && after.logBytes == before.logBytes);
            noStaffEffects(before, after);
            break;  // a refusal closes the connection
        }
        check(std::get<AdmittedRequest>(admitted).view.body.empty());
        if (!readBody(parser, input)) break;
        const std::string_view bytes = raw.substr(0, raw.size() - input.size());
        const bool keyGiven = bytes.find(key) != std::string_view::npos;
        std::string& body = parser.get().body();

        // The body as the routes read it: one JSON object within the nesting limit, written back unchanged.
        if (const auto object = parseObject(body)) {
            check(object->is_object() && nestingWithin(body, maxJsonDepth));
            check(parseObject(write(*object)) == object);
        }

        auto& [view, upgrade] = std::get<AdmittedRequest>(admitted);
        if (!upgrade) view.body = std::move(body);
        check(method != "OPTIONS");
        check(host && loopbackHost(*host, agentPath(view.path)));
        if (origin && ((method != "GET" && method != "HEAD") || (upgrade && controlPath(view.path)))) {
            check(sameIgnoringCase(trimmed(*origin), "http://" + std::string(trimmed(*host))));
        }
        if (controlPath(view.path)) check(fromLoopback);
        if (upgrade) {
            if (view.path == "/api/support/agent/ws") {
                const auto token = view.query.find("token");
                check(world.state.admit(token == view.query.end() ? "" : token->second).status != 0);
            }
            if (controlPath(view.path)) check(keyGiven);
            break;  // the connection is the WebSocket's from here on
        }
        const HttpReply reply = world.state.handle(view);
        wellFormed(reply);
        if (!keyGiven) {
            noStaffEffects(before, world.seen());
            check(reply.body.find(world.inviteToken) == std::string::npos);
        }
        if (!keepAlive) break;
    }
    return 0;
}
