/*
 * Holds the sessions, agents and support codes of a run and drives them. handle sends an HTTP
 * request to the console files, the control API or the agent API. admit, attach, receivedText,
 * receivedBinary and detach follow one agent WebSocket from its token check to its close. Changes
 * are described as JSON and handed to the staff feed, when one is set, through publish. The
 * messages this file sends an agent go through sendTo or sendAway, so each is also published as a
 * "sent" event.
 */
#include "devserver/ServerState.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "agent_core/json/Json.h"
#include "agent_core/screen/FrameCodec.h"
#include "devserver/AgentApi.h"
#include "devserver/ConsoleFiles.h"
#include "devserver/ControlApi.h"

namespace ondrava::devserver {

// The members are applied after "type", so a member named "type" would replace it, and a later
// duplicate key overwrites an earlier one.
std::string agentMessage(const char* type, std::initializer_list<std::pair<const char*, json>> members) {
    json out{{"type", type}};
    for (const auto& [key, value] : members) out[key] = value;
    return write(out);
}

ServerState::ServerState(Log& log, StateLimits limits)
    : log_(log),
      limits_(limits),
      sessions_(limits.maxSessions),
      agents_(AgentLimits{limits.maxAgents, limits.maxTextsPerAgent, limits.maxTextBytesPerAgent}),
      codes_(limits.maxCodes, limits.codeLifetime) {}

HttpReply ServerState::handle(const HttpRequestView& request) {
    const auto parts = pathSegments(request.path);
    // An empty path, as in "/", is served from the console files too.
    if (parts.empty() || parts[0] == "console") {
        const auto file = consoleFile(request.path);
        // The file is looked up before the method is checked, so a POST to an unknown console path
        // gets 404, not 405.
        if (!file) return failure(404, "not found");
        if (request.method != "GET" && request.method != "HEAD") return failure(405, "method not allowed");
        return {200, std::string(file->body), std::string(file->contentType)};
    }
    if (parts[0] == "control") return ControlApi(*this).handle(request);
    if (parts[0] == "api") return AgentApi(*this).handle(request);
    return failure(404, "not found");
}

// ----- The agent's WebSocket -----

ServerState::Admission ServerState::admit(std::string_view token) const {
    // The order of checks sets the status: unknown token 401, revoked 403, expired 410, missing or
    // ended session 410. Only success carries the agent id, with status 0.
    const Agent* agent = agents_.byToken(token);
    if (agent == nullptr) return {401, 0};
    if (agent->tokenState == TokenState::revoked) return {403, 0};
    if (agent->tokenState == TokenState::expired) return {410, 0};
    const auto& sessions = sessions_.all();
    const auto session = sessions.find(agent->sessionId);
    if (session == sessions.end() || session->second.ended) return {410, 0};
    return {0, agent->id};
}

void ServerState::attach(std::int64_t agentId, const std::shared_ptr<AgentLink>& link) {
    Agent* agent = agents_.find(agentId);
    // The agent may be gone by the time attach runs, for example after reset; the new link is then
    // dropped.
    if (agent == nullptr) {
        link->drop(false);
        return;
    }
    // One link per agent: the older one is sent a bye with replaced_by_new_connection before the
    // new one is stored.
    if (agent->link) {
        log_.line("agent #" + std::to_string(agentId) + ": an older connection is replaced");
        sendAway(*agent, "replaced_by_new_connection");
    }
    agent->link = link;
    ++agent->connections;
    // A new connection is a new session on the agent's side: nothing is shared or controlled yet.
    agent->screenState = json();
    agent->controlState = json();
    log_.line("agent #" + std::to_string(agentId) + " connected");
    changed(*agent);
    // hello goes out after changed, so the feed shows the agent connected before the "sent" event.
    sendTo(*agent, *link, agentMessage("hello", {{"sessionId", agent->sessionId}}));
}

void ServerState::detach(std::int64_t agentId, const AgentLink* link) {
    Agent* agent = agents_.find(agentId);
    // A stale link is ignored: when a replaced connection closes, agent->link already points at
    // the newer one, which stays attached.
    if (agent == nullptr || agent->link.get() != link) return;
    agent->link.reset();
    log_.line("agent #" + std::to_string(agentId) + " disconnected");
    changed(*agent);
}

void ServerState::receivedText(std::int64_t agentId, AgentLink& link, std::string text) {
    Agent* agent = agents_.find(agentId);
    if (agent == nullptr) return;
    std::string type;
    bool describedAnew = false;
    // Text that is not a JSON object is still published and recorded, with an empty type.
    std::optional<json> object = parseObject(text);
    if (object) type = stringMember(*object, "type").value_or("");
    // seq is read before record runs, so the published event and the recorded text describe the
    // same message.
    const std::uint64_t seq = agent->nextSeq;
    publish(json{{"event", "text"}, {"agentId", agentId}, {"seq", seq}, {"type", type}, {"text", text}});
    if (type == "ping") {
        // object is present here, because type is non-empty only when parsing succeeded. rttMs
        // counts only as an integer, and describedAnew is set only when it changes, so repeated
        // pings with the same value publish no agent event.
        if (const auto rtt = object->find("rttMs"); rtt != object->end() && rtt->is_number_integer()) {
            describedAnew = agent->rttMs != rtt->get<std::int64_t>();
            agent->rttMs = rtt->get<std::int64_t>();
        }
        sendTo(*agent, link, agentMessage("pong", {}));
    } else if (type == "ready") {
        agent->ready = *object;
        describedAnew = true;
    } else if (type == "screenState") {
        agent->screenState = *object;
        // Runs after the new screen state is stored, since it reads that state.
        endControlWithViewing(*agent);
        describedAnew = true;
    } else if (type == "controlState") {
        agent->controlState = *object;
        describedAnew = true;
    }
    // The text and type are moved only here, after every earlier use.
    agents_.record(*agent, std::move(text), std::move(type));
    if (describedAnew) changed(*agent);
}

// The agent sends no control state when control ends because viewing stopped (its "stopped" screen state
// says it), so a granted control recorded before would otherwise outlive the share and read as held.
void ServerState::endControlWithViewing(Agent& agent) {
    // An absent member is never equal to the string, so a screen state without "state" leaves
    // control as it is.
    if (stringMember(agent.screenState, "state") != "stopped") return;
    if (stringMember(agent.controlState, "state") != "granted") return;
    // For example, screen state {"state":"stopped","reason":"timeout","by":"staff"} turns a
    // granted control into {"state":"ended","reason":"timeout","by":"staff"}; without a reason,
    // "stopped" is used.
    json ended{{"state", "ended"}, {"reason", stringMember(agent.screenState, "reason").value_or("stopped")}};
    if (const auto by = stringMember(agent.screenState, "by")) ended["by"] = *by;
    agent.controlState = std::move(ended);
}

void ServerState::receivedBinary(std::int64_t agentId, std::string_view data) {
    Agent* agent = agents_.find(agentId);
    if (agent == nullptr) return;
    // Bytes are counted for every binary message, whether or not it decodes.
    agent->binaryBytes += data.size();
    const auto frame = FrameCodec::read(data);
    if (!frame) {
        ++agent->invalidFrames;
        return;
    }
    ++agent->validFrames;
    // A header that does not parse as a JSON object is kept as an empty object.
    agent->lastFrameHeader = parseObject(Json::text(frame->header)).value_or(json::object());
    agent->lastJpegOffset = frame->jpegOffset;
    agent->lastFrame.assign(data);
    // The feed receives the whole raw message, not just its header.
    if (feed_ != nullptr) feed_->frame(agentId, data);
}

void ServerState::reset() {
    // Links are moved out first and dropped only once every map is empty, so a detach that a
    // dropped link reports finds no agent and does nothing.
    std::vector<std::shared_ptr<AgentLink>> links;
    for (auto& [id, agent] : agents_.all()) {
        if (agent.link) links.push_back(std::move(agent.link));
    }
    sessions_.clear();
    agents_.clear();
    codes_.clear();
    for (const auto& link : links) link->drop(false);
    log_.line("restarted: every session, agent and code forgotten");
    publish(json{{"event", "reset"}});
}

SupportSession* ServerState::createSession(std::optional<std::string> code) {
    SupportSession* session = sessions_.create(std::move(code));
    // A null from sessions_.create is passed on with nothing logged or published.
    if (session == nullptr) return nullptr;
    log_.line("session #" + std::to_string(session->id) + " created with code " + session->code);
    changed(*session);
    return session;
}

// ----- Descriptions -----

json ServerState::describe(const SupportSession& session) const {
    json agents = json::array();
    // Linear scan over every agent to list the session's members.
    for (const auto& [id, agent] : agents_.all()) {
        if (agent.sessionId == session.id) agents.push_back(id);
    }
    return json{{"sessionId", session.id},   {"code", session.code},     {"inviteToken", session.inviteToken},
                {"inviteLink", inviteLink(session)}, {"ended", session.ended}, {"agents", agents}};
}

json ServerState::describe(const Agent& agent) const {
    static constexpr const char* tokenStates[] = {"valid", "expired", "revoked"};
    return json{{"agentId", agent.id},
                {"sessionId", agent.sessionId},
                {"joinedWith", agent.joinedWith},
                {"installationId", agent.installationId},
                {"deviceInfo", agent.deviceInfo},
                {"ready", agent.ready},
                {"screenState", agent.screenState},
                {"controlState", agent.controlState},
                {"rttMs", agent.rttMs ? json(*agent.rttMs) : json()},
                {"connected", agent.link != nullptr},
                {"connections", agent.connections},
                {"token", tokenStates[static_cast<int>(agent.tokenState)]},
                {"texts", agent.nextSeq - 1},
                {"droppedTexts", agent.droppedTexts},
                {"frames", json{{"valid", agent.validFrames}, {"invalid", agent.invalidFrames}, {"bytes", agent.binaryBytes}}}};
}

json ServerState::describe(const SupportCode& code) const {
    // Uses the steady clock; a code past its expiry has a negative remainder, clamped to 0, so one
    // that expired 5 s ago shows 0.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(code.expiresAt - SteadyClock::now()).count();
    json out{{"id", code.id},
             {"code", code.code},
             {"status", code.status},
             {"installId", code.installId},
             {"deviceLabel", code.deviceLabel},
             {"expiresInSec", std::max<std::int64_t>(0, left)}};
    if (code.staffName) out["staffName"] = *code.staffName;
    if (code.businessName) out["businessName"] = *code.businessName;
    // sessionCode is added only while that session still exists; otherwise sessionId stands alone.
    if (code.sessionId) {
        out["sessionId"] = *code.sessionId;
        const auto& sessions = sessions_.all();
        if (const auto session = sessions.find(*code.sessionId); session != sessions.end()) {
            out["sessionCode"] = session->second.code;
        }
    }
    return out;
}

// ----- Staff feed -----

void ServerState::publish(const json& event) {
    // With no feed set, events are built and then discarded.
    if (feed_ != nullptr) feed_->event(event);
}

void ServerState::changed(const Agent& agent) { publish(json{{"event", "agent"}, {"agent", describe(agent)}}); }

void ServerState::changed(const SupportSession& session) {
    publish(json{{"event", "session"}, {"session", describe(session)}});
}

void ServerState::changed(const SupportCode& code) { publish(json{{"event", "code"}, {"code", describe(code)}}); }

void ServerState::sendTo(const Agent& agent, AgentLink& link, std::string text) {
    // Published before the send, so the feed lists the message even if sending fails.
    publish(json{{"event", "sent"}, {"agentId", agent.id}, {"text", text}});
    link.sendText(std::move(text));
}

void ServerState::sendAway(Agent& agent, std::string reason) {
    publish(json{{"event", "sent"}, {"agentId", agent.id}, {"text", agentMessage("bye", {{"reason", reason}})}});
    // The link is cleared before byeAndClose, so a later detach from that link does nothing. The
    // temporary shared_ptr keeps the link alive through the call. agent.link must be non-null
    // here.
    std::exchange(agent.link, nullptr)->byeAndClose(std::move(reason));
    changed(agent);
}

}  // namespace ondrava::devserver
