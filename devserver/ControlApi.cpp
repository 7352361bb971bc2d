/*
 * Routes /control/ requests by path segment to handlers that read and change ServerState:
 * sessions, agents with their recorded messages and frames, and support codes. Each handler checks
 * the method, the shape of the path and the JSON body, then either answers from the state or
 * changes it and calls state_.changed. Replies come from reply and failure: 405 for a wrong
 * method, 404 for unknown paths or ids, 400 for bad input and 409 when the target is in the wrong
 * state.
 */
#include "devserver/ControlApi.h"

#include <algorithm>
#include <utility>

#include "devserver/ServerState.h"

namespace ondrava::devserver {
namespace {

HttpReply wrongMethod() { return failure(405, "method not allowed"); }
HttpReply notConnected() { return failure(409, "agent not connected"); }

// True for an empty string too; the caller checks the length first.
bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An empty control body counts as {}.
std::optional<json> controlBody(const HttpRequestView& request) {
    // An empty body, or one made only of spaces, tabs, CR and LF, becomes an empty object.
    if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
    return parseObject(request.body);
}

}  // namespace

HttpReply ControlApi::handle(const HttpRequestView& request) {
    // parts[1] names the area, and deeper segments hold ids and actions.
    const auto parts = pathSegments(request.path);  // parts[0] == "control"
    if (parts.size() < 2) return failure(404, "not found");
    const std::string_view what = parts[1];
    if (what == "health" && parts.size() == 2) {
        return request.method == "GET" ? reply(200, json{{"ok", true}}) : wrongMethod();
    }
    if (what == "restart" && parts.size() == 2) {
        if (request.method != "POST") return wrongMethod();
        state_.reset();
        return reply(200, json{{"restarted", true}});
    }
    // These handlers get the whole segment list and check its length themselves.
    if (what == "sessions") return sessions(parts, request);
    if (what == "agents") return agents(parts, request);
    if (what == "codes") return codes(parts, request);
    return failure(404, "not found");
}

HttpReply ControlApi::sessions(const std::vector<std::string_view>& parts, const HttpRequestView& request) {
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (parts.size() == 2 && get) {
        json list = json::array();
        for (const auto& [id, session] : state_.sessions().all()) list.push_back(state_.describe(session));
        return reply(200, json{{"sessions", list}});
    }
    if (parts.size() == 2 && post) {
        const auto body = controlBody(request);
        if (!body) return failure(400, "body must be a JSON object");
        std::optional<std::string> code;
        if (body->contains("code")) {
            code = stringMember(*body, "code");
            // The code must be a string of 4 to 8 ASCII digits: "0042" passes, while "42" and
            // "12a4" get 400.
            if (!code || code->size() < 4 || code->size() > 8 || !allDigits(*code)) {
                return failure(400, "code must be 4 to 8 digits");
            }
            const SupportSession* existing = state_.sessions().byCode(*code);
            // An ended session may keep the same code; only a live session holding it blocks a new
            // one.
            if (existing != nullptr && !existing->ended) return failure(409, "a live session has this code");
        }
        // With no code member, createSession is given nullopt; a null result is answered with 503.
        const SupportSession* session = state_.createSession(code);
        if (session == nullptr) return failure(503, "too many sessions");
        return reply(200, state_.describe(*session));
    }
    // /control/sessions/{id}/end: the id must parse as a number and name a session.
    if (parts.size() == 4 && parts[3] == "end") {
        if (!post) return wrongMethod();
        const auto id = parseNumber<std::int64_t>(parts[2]);
        SupportSession* session = id ? state_.sessions().find(*id) : nullptr;
        if (session == nullptr) return failure(404, "no such session");
        const auto body = controlBody(request);
        if (!body) return failure(400, "body must be a JSON object");
        const std::string reason = stringMember(*body, "reason").value_or("closed");
        // The session is marked ended before its agents are sent away.
        session->ended = true;
        int notified = 0;
        for (auto& [agentId, agent] : state_.agents().all()) {
            // Only this session's linked agents get the goodbye, with the reason defaulting to
            // "closed"; agentsNotified counts them.
            if (agent.sessionId == *id && agent.link) {
                state_.sendAway(agent, reason);
                ++notified;
            }
        }
        state_.log().line("session #" + std::to_string(*id) + " ended");
        state_.changed(*session);
        return reply(200, json{{"ended", true}, {"agentsNotified", notified}});
    }
    return failure(404, "not found");
}

HttpReply ControlApi::agents(const std::vector<std::string_view>& parts, const HttpRequestView& request) {
    const bool get = request.method == "GET";
    if (parts.size() == 2) {
        if (!get) return wrongMethod();
        json list = json::array();
        for (const auto& [id, agent] : state_.agents().all()) list.push_back(state_.describe(agent));
        return reply(200, json{{"agents", list}});
    }
    // Here parts has at least 3 segments, since the 2-segment case has already returned.
    const auto id = parseNumber<std::int64_t>(parts[2]);
    Agent* agent = id ? state_.agents().find(*id) : nullptr;
    if (agent == nullptr) return failure(404, "no such agent");
    if (parts.size() == 3) return get ? reply(200, state_.describe(*agent)) : wrongMethod();
    std::string action(parts[3]);
    // The remaining segments are joined with slashes, so /agents/5/frames/last.jpg gives the
    // action "frames/last.jpg".
    for (std::size_t i = 4; i < parts.size(); ++i) action += "/" + std::string(parts[i]);
    if (action == "messages" || action == "frames" || action == "frames/last.jpg") {
        return agentRecords(*agent, action, request);
    }
    return agentCommand(*agent, action, request);
}

HttpReply ControlApi::agentRecords(Agent& agent, std::string_view action, const HttpRequestView& request) {
    if (request.method != "GET") return wrongMethod();
    if (action == "messages") {
        // A missing query value counts as 0; a present value that is not a whole number gives
        // nullopt and the 400 below.
        const auto queryNumber = [&request](const char* name) -> std::optional<std::uint64_t> {
            const auto it = request.query.find(name);
            if (it == request.query.end()) return std::uint64_t{0};
            return parseNumber<std::uint64_t>(it->second);
        };
        const auto after = queryNumber("after");
        auto limit = queryNumber("limit");
        if (!after || !limit) return failure(400, "after and limit are whole numbers");
        // A limit of 0, or one over 10000, becomes 10000.
        if (*limit == 0 || *limit > 10000) limit = 10000;
        const auto type = request.query.find("type");
        json list = json::array();
        // The reply's after is the seq of the last text returned, or the request's own after when
        // none was returned, so a client can pass it back to page on.
        std::uint64_t last = *after;
        for (const AgentText& text : agent.texts) {
            if (text.seq <= *after) continue;
            // With ?type= given, only texts whose recorded type equals it exactly are listed.
            if (type != request.query.end() && text.type != type->second) continue;
            // The limit is checked before the push, so listing stops at exactly limit texts.
            if (list.size() >= *limit) break;
            list.push_back(json{{"seq", text.seq}, {"type", text.type}, {"text", text.text}});
            last = text.seq;
        }
        // dropped tells how many older texts the record has forgotten, which explains gaps in seq.
        return reply(200, json{{"messages", list}, {"after", last}, {"dropped", agent.droppedTexts}});
    }
    if (action == "frames") {
        json last;
        // last stays null until a frame is stored; jpegBytes is the frame's length past the
        // header, so a 5000-byte frame with jpegOffset 120 gives 4880.
        if (!agent.lastFrame.empty()) {
            last = json{{"header", agent.lastFrameHeader},
                        {"jpegOffset", agent.lastJpegOffset},
                        {"jpegBytes", agent.lastFrame.size() - agent.lastJpegOffset}};
        }
        return reply(200, json{{"valid", agent.validFrames},
                               {"invalid", agent.invalidFrames},
                               {"bytes", agent.binaryBytes},
                               {"last", last}});
    }
    // Only frames/last.jpg reaches here; it returns the JPEG part of the last frame.
    if (agent.lastFrame.empty()) return failure(404, "no frame yet");
    return {200, agent.lastFrame.substr(agent.lastJpegOffset), "image/jpeg"};
}

HttpReply ControlApi::agentCommand(Agent& agent, std::string_view action, const HttpRequestView& request) {
    static constexpr std::string_view commands[] = {"send", "bye", "expire", "revoke", "drop"};
    // Unknown actions get 404 before the method is checked, so a GET on a known action gets 405
    // instead.
    if (std::find(std::begin(commands), std::end(commands), action) == std::end(commands)) {
        return failure(404, "not found");
    }
    if (request.method != "POST") return wrongMethod();
    const auto body = controlBody(request);
    if (!body) return failure(400, "body must be a JSON object");
    Log& log = state_.log();

    if (action == "send") {
        std::string text;
        // Presence is counted whatever the values' types, so exactly one of the three keys must
        // appear.
        const int given = static_cast<int>(body->contains("text")) + static_cast<int>(body->contains("message")) +
                          static_cast<int>(body->contains("fillerBytes"));
        if (given != 1) return failure(400, "give exactly one of text, message, fillerBytes");
        const std::size_t maxBytes = state_.limits().maxSentTextBytes;
        if (const auto t = stringMember(*body, "text")) {
            text = *t;
        } else if (const auto m = body->find("message"); m != body->end() && m->is_object()) {
            // A message object is serialised with write; a message that is not an object falls
            // through to the type error below.
            text = write(*m);
        } else if (const auto f = body->find("fillerBytes"); f != body->end() && f->is_number_unsigned()) {
            // {"pad":"xx…","type":"filler"} of exactly the requested size.
            const std::string head = R"({"pad":")";
            const std::string tail = R"(","type":"filler"})";
            const auto size = f->get<std::uint64_t>();
            // The head is 8 bytes and the tail 18, so the minimum is 26; fillerBytes 100 gives 74
            // x's between them.
            if (size < head.size() + tail.size() || size > maxBytes) return failure(400, "fillerBytes out of range");
            text = head + std::string(size - head.size() - tail.size(), 'x') + tail;
        } else {
            return failure(400, "text must be a string, message an object, fillerBytes a whole number");
        }
        // Text given directly or as a message is held to the same maxSentTextBytes limit.
        if (text.size() > maxBytes) return failure(413, "message too large");
        // The size checks come first, so an oversized message gets 413 even for an agent that is
        // not connected.
        if (!agent.link) return notConnected();
        // The byte count is taken before the text is moved into sendTo.
        const std::size_t bytes = text.size();
        state_.sendTo(agent, *agent.link, std::move(text));
        return reply(200, json{{"sent", true}, {"bytes", bytes}});
    }
    if (action == "bye") {
        if (!agent.link) return notConnected();
        const std::string reason = stringMember(*body, "reason").value_or("closed");
        state_.sendAway(agent, reason);
        log.line("agent #" + std::to_string(agent.id) + " sent away");
        return reply(200, json{{"sent", true}});
    }
    if (action == "expire") {
        // The token is marked expired whether or not the agent is connected.
        agent.tokenState = TokenState::expired;
        const bool disconnect = boolMember(*body, "disconnect").value_or(false);
        // With disconnect true, std::exchange takes the link out of the agent before drop is
        // called on it, so the agent no longer refers to the closing connection.
        if (disconnect && agent.link) std::exchange(agent.link, nullptr)->drop(false);
        log.line("agent #" + std::to_string(agent.id) + ": token expired");
        state_.changed(agent);
        return reply(200, json{{"token", "expired"}});
    }
    if (action == "revoke") {
        agent.tokenState = TokenState::revoked;
        // A linked agent is sent away with the reason "unauthorized".
        if (agent.link) state_.sendAway(agent, "unauthorized");
        log.line("agent #" + std::to_string(agent.id) + ": token revoked");
        state_.changed(agent);
        return reply(200, json{{"token", "revoked"}});
    }
    // drop
    if (!agent.link) return notConnected();
    const bool closeFrame = boolMember(*body, "closeFrame").value_or(false);
    // The link is cleared from the agent as with expire; closeFrame chooses between the two kinds
    // of drop.
    std::exchange(agent.link, nullptr)->drop(closeFrame);
    log.line("agent #" + std::to_string(agent.id) + ": connection dropped");
    state_.changed(agent);
    return reply(200, json{{"dropped", true}});
}

HttpReply ControlApi::codes(const std::vector<std::string_view>& parts, const HttpRequestView& request) {
    if (parts.size() == 2) {
        if (request.method != "GET") return wrongMethod();
        json list = json::array();
        for (auto& [id, code] : state_.codes().all()) {
            // Each stored code is refreshed before it is described.
            SupportCodes::refresh(code);
            list.push_back(state_.describe(code));
        }
        return reply(200, json{{"codes", list}});
    }
    // Every code path past the list is POST only.
    if (request.method != "POST") return wrongMethod();
    if (parts.size() == 3 && parts[2] == "claim") {
        const auto body = controlBody(request);
        // A missing or unparsable body, or no string code member, gets 400.
        const auto display = body ? stringMember(*body, "code") : std::nullopt;
        if (!display) return failure(400, "code is required");
        SupportCode* found = state_.codes().byDigits(*display);
        if (found == nullptr) return failure(404, "no such code");
        // Only a pending code can be claimed: an expired one gets 410, and any other status gets
        // 409 naming it.
        if (found->status == "expired") return failure(410, "the code has expired");
        if (found->status != "pending") return failure(409, "the code is " + found->status);
        found->status = "claimed";
        // staffName and businessName are optional; they are stored as stringMember returns them.
        found->staffName = stringMember(*body, "staffName");
        found->businessName = stringMember(*body, "businessName");
        state_.log().line("support code #" + std::to_string(found->id) + " claimed");
        state_.changed(*found);
        return reply(200, state_.describe(*found));
    }
    if (parts.size() == 4) {
        const auto id = parseNumber<std::int64_t>(parts[2]);
        SupportCode* code = id ? state_.codes().find(*id) : nullptr;
        if (code == nullptr) return failure(404, "no such code");
        // /control/codes/{id}/{action}.
        return codeCommand(*code, parts[3]);
    }
    return failure(404, "not found");
}

HttpReply ControlApi::codeCommand(SupportCode& code, std::string_view action) {
    // The code is refreshed before open() is tested, so the test sees the refreshed status.
    SupportCodes::refresh(code);
    // Only decline and expire are actions; any other action gets 404 whatever the code's state.
    if (action != "decline" && action != "expire") return failure(404, "not found");
    // A code that is no longer open gets 409 naming its status.
    if (!code.open()) return failure(409, "the code is " + code.status);
    code.status = action == "decline" ? "declined" : "expired";
    state_.changed(code);
    return reply(200, state_.describe(code));
}

}  // namespace ondrava::devserver
