#include "devserver/ServerState.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "agent_core/config/InviteToken.h"
#include "agent_core/json/Json.h"
#include "agent_core/screen/FrameCodec.h"
#include "devserver/ConsoleFiles.h"
#include "devserver/Random.h"

namespace ondrava::devserver {
namespace {

// Texts the customer's agent may show come from the API routes, in the agent's language; the control
// API answers tests and staff tools in plain English.
constexpr const char* badRequestText = "Yêu cầu không hợp lệ.";
constexpr const char* busyText = "Máy chủ đang bận, anh/chị thử lại sau ít phút.";
constexpr std::size_t maxIdentifierLength = 256;

HttpReply reply(int status, const json& body) { return {status, write(body), "application/json"}; }
HttpReply failure(int status, std::string_view message) { return reply(status, json{{"error", message}}); }
HttpReply notConnected() { return failure(409, "agent not connected"); }

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) out.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

template <typename Int>
std::optional<Int> parseNumber(std::string_view text) {
    Int value{};
    if (text.empty() || text.size() > 19) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::optional<std::string> stringMember(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> boolMember(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string message(const char* type, std::initializer_list<std::pair<const char*, json>> members) {
    json out{{"type", type}};
    for (const auto& [key, value] : members) out[key] = value;
    return write(out);
}

// An empty control body counts as {}.
std::optional<json> controlBody(const HttpRequestView& request) {
    if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
    return parseObject(request.body);
}

}  // namespace

ServerState::ServerState(Log& log, StateLimits limits) : log_(log), limits_(limits) {}

// ----- Routing -----

HttpReply ServerState::handle(const HttpRequestView& request) {
    const auto parts = segments(request.path);
    if (parts.empty() || parts[0] == "console") {
        const auto file = consoleFile(request.path);
        if (!file) return failure(404, "not found");
        if (request.method != "GET" && request.method != "HEAD") return failure(405, "method not allowed");
        return {200, std::string(file->body), std::string(file->contentType)};
    }
    if (parts[0] == "control") return control(request);
    if (parts[0] != "api") return failure(404, "not found");

    if (request.path == "/api/support/agent/ws") return failure(426, "WebSocket upgrade required");
    const bool isPost = request.method == "POST";
    if (request.path == "/api/support/agent/join" || request.path == "/api/support/agent/redeem") {
        if (!isPost) return failure(405, "method not allowed");
        return join(request, request.path.ends_with("/redeem"));
    }
    if (parts.size() >= 3 && parts[1] == "remote" && parts[2] == "app-codes") {
        if (!isPost) return failure(405, "method not allowed");
        if (parts.size() == 3) return createCode(request);
        if (parts.size() == 5) {
            if (auto id = parseNumber<std::int64_t>(parts[3])) return codeRequest(*id, parts[4], request);
        }
    }
    return failure(404, "not found");
}

// ----- Joining -----

HttpReply ServerState::join(const HttpRequestView& request, bool byInvite) {
    const auto body = parseObject(request.body);
    if (!body) return failure(400, badRequestText);
    Session* session = nullptr;
    if (byInvite) {
        const auto token = stringMember(*body, "inviteToken");
        if (!token) return failure(400, badRequestText);
        session = sessionByInvite(*token);
        if (session == nullptr) return failure(404, "Liên kết mời không hợp lệ hoặc đã hết hạn.");
    } else {
        const auto code = stringMember(*body, "sessionCode");
        if (!code) return failure(400, badRequestText);
        session = sessionByCode(*code);
        if (session == nullptr) return failure(404, "Mã hỗ trợ không đúng. Anh/chị kiểm tra lại mã nhân viên đã gửi.");
    }
    if (session->ended) return failure(410, "Phiên hỗ trợ đã kết thúc.");

    const std::string installationId = stringMember(*body, "deviceInstallationId").value_or("");
    if (installationId.size() > maxIdentifierLength) return failure(400, badRequestText);
    const auto deviceInfo = body->find("deviceInfo");

    // The same installation joining the same session again is the same agent with a fresh token.
    Agent* agent = nullptr;
    if (!installationId.empty()) {
        for (auto& [id, candidate] : agents_) {
            if (candidate.sessionId == session->id && candidate.installationId == installationId) agent = &candidate;
        }
    }
    if (agent == nullptr) {
        if (!makeRoomForAgent()) return failure(503, busyText);
        const std::int64_t id = nextAgentId_++;
        agent = &agents_[id];
        agent->id = id;
        agent->sessionId = session->id;
        agent->installationId = installationId;
    } else {
        agentByToken_.erase(agent->token);
    }
    agent->joinedWith = byInvite ? "invite" : "code";
    agent->deviceInfo = deviceInfo != body->end() && deviceInfo->is_object() ? *deviceInfo : json();
    agent->token = randomHex(32);
    agent->tokenState = TokenState::valid;
    agentByToken_[agent->token] = agent->id;
    log_.line("agent #" + std::to_string(agent->id) + " joined session #" + std::to_string(session->id) + " by " +
              agent->joinedWith);
    changed(*agent);
    return reply(200, json{{"agentToken", agent->token}, {"sessionId", session->id}});
}

// ----- The agent's WebSocket -----

ServerState::Admission ServerState::admit(std::string_view token) const {
    const auto it = token.empty() ? agentByToken_.end() : agentByToken_.find(token);
    if (it == agentByToken_.end()) return {401, 0};
    const Agent& agent = agents_.at(it->second);
    if (agent.tokenState == TokenState::revoked) return {403, 0};
    if (agent.tokenState == TokenState::expired) return {410, 0};
    const auto session = sessions_.find(agent.sessionId);
    if (session == sessions_.end() || session->second.ended) return {410, 0};
    return {0, agent.id};
}

void ServerState::attach(std::int64_t agentId, const std::shared_ptr<AgentLink>& link) {
    Agent* agent = agentFor(agentId);
    if (agent == nullptr) {
        link->drop(false);
        return;
    }
    if (agent->link) {
        log_.line("agent #" + std::to_string(agentId) + ": an older connection is replaced");
        sendAway(*agent, "replaced_by_new_connection");
    }
    agent->link = link;
    ++agent->connections;
    log_.line("agent #" + std::to_string(agentId) + " connected");
    changed(*agent);
    sendTo(*agent, *link, message("hello", {{"sessionId", agent->sessionId}}));
}

void ServerState::detach(std::int64_t agentId, const AgentLink* link) {
    Agent* agent = agentFor(agentId);
    if (agent == nullptr || agent->link.get() != link) return;
    agent->link.reset();
    log_.line("agent #" + std::to_string(agentId) + " disconnected");
    changed(*agent);
}

void ServerState::receivedText(std::int64_t agentId, AgentLink& link, std::string text) {
    Agent* agent = agentFor(agentId);
    if (agent == nullptr) return;
    std::string type;
    bool describedAnew = false;
    std::optional<json> object = parseObject(text);
    if (object) type = stringMember(*object, "type").value_or("");
    const std::uint64_t seq = agent->nextSeq;
    publish(json{{"event", "text"}, {"agentId", agentId}, {"seq", seq}, {"type", type}, {"text", text}});
    if (type == "ping") {
        if (const auto rtt = object->find("rttMs"); rtt != object->end() && rtt->is_number_integer()) {
            describedAnew = agent->rttMs != rtt->get<std::int64_t>();
            agent->rttMs = rtt->get<std::int64_t>();
        }
        sendTo(*agent, link, message("pong", {}));
    } else if (type == "ready" || type == "screenState" || type == "controlState") {
        (type == "ready" ? agent->ready : type == "screenState" ? agent->screenState : agent->controlState) = *object;
        describedAnew = true;
    }
    record(*agent, std::move(text), std::move(type));
    if (describedAnew) changed(*agent);
}

void ServerState::receivedBinary(std::int64_t agentId, std::string_view data) {
    Agent* agent = agentFor(agentId);
    if (agent == nullptr) return;
    agent->binaryBytes += data.size();
    const auto frame = FrameCodec::read(data);
    if (!frame) {
        ++agent->invalidFrames;
        return;
    }
    ++agent->validFrames;
    agent->lastFrameHeader = parseObject(Json::text(frame->header)).value_or(json::object());
    agent->lastJpegOffset = frame->jpegOffset;
    agent->lastFrame.assign(data);
    if (feed_ != nullptr) feed_->frame(agentId, data);
}

void ServerState::record(Agent& agent, std::string text, std::string type) {
    agent.textBytes += text.size();
    agent.texts.push_back({agent.nextSeq++, std::move(type), std::move(text)});
    while (agent.texts.size() > limits_.maxTextsPerAgent || agent.textBytes > limits_.maxTextBytesPerAgent) {
        agent.textBytes -= agent.texts.front().text.size();
        agent.texts.pop_front();
        ++agent.droppedTexts;
    }
}

void ServerState::reset() {
    std::vector<std::shared_ptr<AgentLink>> links;
    for (auto& [id, agent] : agents_) {
        if (agent.link) links.push_back(std::move(agent.link));
    }
    sessions_.clear();
    agents_.clear();
    agentByToken_.clear();
    codes_.clear();
    nextSessionId_ = nextAgentId_ = nextCodeId_ = 1;
    for (const auto& link : links) link->drop(false);
    log_.line("restarted: every session, agent and code forgotten");
    publish(json{{"event", "reset"}});
}

// ----- Support codes -----

HttpReply ServerState::createCode(const HttpRequestView& request) {
    const auto body = parseObject(request.body);
    if (!body) return failure(400, badRequestText);
    const auto installId = stringMember(*body, "installId");
    const auto deviceLabel = stringMember(*body, "deviceLabel");
    if (!installId || !deviceLabel || installId->size() > maxIdentifierLength ||
        deviceLabel->size() > maxIdentifierLength) {
        return failure(400, badRequestText);
    }
    if (!makeRoomForCode()) return failure(429, "Đang có quá nhiều mã chờ, anh/chị thử lại sau ít phút.");
    std::string display;
    for (int attempt = 0; attempt < 100 && display.empty(); ++attempt) {
        std::string candidate = randomDigits(6);
        const bool taken = std::any_of(codes_.begin(), codes_.end(), [&](const auto& entry) {
            const Code& c = entry.second;
            return c.code == candidate && (c.status == "pending" || c.status == "claimed");
        });
        if (!taken) display = std::move(candidate);
    }
    if (display.empty()) return failure(503, busyText);

    const std::int64_t id = nextCodeId_++;
    Code& code = codes_[id];
    code.id = id;
    code.code = display;
    code.secret = randomHex(32);
    code.installId = *installId;
    code.deviceLabel = *deviceLabel;
    code.expiresAt = SteadyClock::now() + limits_.codeLifetime;
    log_.line("support code #" + std::to_string(id) + " issued: " + code.code);
    changed(code);
    return reply(200, json{{"id", id},
                           {"code", code.code},
                           {"secret", code.secret},
                           {"expiresInSec", limits_.codeLifetime.count()}});
}

HttpReply ServerState::codeRequest(std::int64_t id, std::string_view action, const HttpRequestView& request) {
    if (action != "state" && action != "answer" && action != "cancel") return failure(404, "not found");
    const auto body = parseObject(request.body);
    if (!body) return failure(400, badRequestText);
    const auto secret = stringMember(*body, "s");
    if (!secret) return failure(400, badRequestText);
    Code* code = codeFor(id);
    if (code == nullptr) return failure(404, "Không tìm thấy mã hỗ trợ.");
    if (!sameSecret(*secret, code->secret)) return failure(403, "Không có quyền với mã hỗ trợ này.");
    refresh(*code);

    if (action == "state") {
        json out{{"status", code->status}};
        if (code->staffName) out["staffName"] = *code->staffName;
        if (code->businessName) out["businessName"] = *code->businessName;
        return reply(200, out);
    }
    if (action == "cancel") {
        if (code->status == "pending" || code->status == "claimed") {
            code->status = "cancelled";
            log_.line("support code #" + std::to_string(id) + " withdrawn");
            changed(*code);
        }
        return reply(200, json{{"status", code->status}});
    }
    const auto allow = boolMember(*body, "allow");
    if (!allow) return failure(400, badRequestText);
    if (code->status == "answered" && code->sessionId) {
        if (const auto session = sessions_.find(*code->sessionId); session != sessions_.end()) {
            return reply(200, json{{"sessionCode", session->second.code}});
        }
    }
    if (code->status == "expired") return failure(410, "Mã hỗ trợ đã hết hạn.");
    if (code->status == "pending") return failure(409, "Chưa có nhân viên nhập mã này.");
    if (code->status != "claimed") return failure(409, "Mã hỗ trợ không còn hiệu lực.");
    if (!*allow) {
        code->status = "declined";
        changed(*code);
        return reply(200, json{{"status", code->status}});
    }
    const auto sessionId = createSession(std::nullopt);
    if (!sessionId) return failure(503, busyText);
    code->status = "answered";
    code->sessionId = *sessionId;
    log_.line("support code #" + std::to_string(id) + " allowed: session #" + std::to_string(*sessionId));
    changed(*code);
    return reply(200, json{{"sessionCode", sessions_.at(*sessionId).code}});
}

void ServerState::refresh(Code& code) const {
    if ((code.status == "pending" || code.status == "claimed") && SteadyClock::now() >= code.expiresAt) {
        code.status = "expired";
    }
}

// ----- Control API -----

HttpReply ServerState::control(const HttpRequestView& request) {
    const auto parts = segments(request.path);  // parts[0] == "control"
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    auto wrongMethod = [] { return failure(405, "method not allowed"); };
    if (parts.size() < 2) return failure(404, "not found");
    const std::string_view what = parts[1];

    if (what == "health" && parts.size() == 2) {
        return get ? reply(200, json{{"ok", true}}) : wrongMethod();
    }
    if (what == "restart" && parts.size() == 2) {
        if (!post) return wrongMethod();
        reset();
        return reply(200, json{{"restarted", true}});
    }
    if (what == "sessions") {
        if (parts.size() == 2 && get) {
            json list = json::array();
            for (const auto& [id, session] : sessions_) list.push_back(describe(session));
            return reply(200, json{{"sessions", list}});
        }
        if (parts.size() == 2 && post) {
            const auto body = controlBody(request);
            if (!body) return failure(400, "body must be a JSON object");
            std::optional<std::string> code;
            if (body->contains("code")) {
                code = stringMember(*body, "code");
                if (!code || code->size() < 4 || code->size() > 8 || !allDigits(*code)) {
                    return failure(400, "code must be 4 to 8 digits");
                }
                const Session* existing = sessionByCode(*code);
                if (existing != nullptr && !existing->ended) return failure(409, "a live session has this code");
            }
            const auto id = createSession(code);
            if (!id) return failure(503, "too many sessions");
            return reply(200, describe(sessions_.at(*id)));
        }
        if (parts.size() == 4 && parts[3] == "end") {
            if (!post) return wrongMethod();
            const auto id = parseNumber<std::int64_t>(parts[2]);
            const auto session = id ? sessions_.find(*id) : sessions_.end();
            if (session == sessions_.end()) return failure(404, "no such session");
            const auto body = controlBody(request);
            if (!body) return failure(400, "body must be a JSON object");
            const std::string reason = stringMember(*body, "reason").value_or("closed");
            session->second.ended = true;
            int notified = 0;
            for (auto& [agentId, agent] : agents_) {
                if (agent.sessionId == *id && agent.link) {
                    sendAway(agent, reason);
                    ++notified;
                }
            }
            log_.line("session #" + std::to_string(*id) + " ended");
            changed(session->second);
            return reply(200, json{{"ended", true}, {"agentsNotified", notified}});
        }
        return failure(404, "not found");
    }
    if (what == "agents") {
        if (parts.size() == 2) {
            if (!get) return wrongMethod();
            json list = json::array();
            for (const auto& [id, agent] : agents_) list.push_back(describe(agent));
            return reply(200, json{{"agents", list}});
        }
        const auto id = parseNumber<std::int64_t>(parts[2]);
        Agent* agent = id ? agentFor(*id) : nullptr;
        if (agent == nullptr) return failure(404, "no such agent");
        if (parts.size() == 3) return get ? reply(200, describe(*agent)) : wrongMethod();
        std::string action(parts[3]);
        for (std::size_t i = 4; i < parts.size(); ++i) action += "/" + std::string(parts[i]);
        return controlAgent(*agent, action, request);
    }
    if (what == "codes") {
        if (parts.size() == 2) {
            if (!get) return wrongMethod();
            json list = json::array();
            for (auto& [id, code] : codes_) {
                refresh(code);
                list.push_back(describe(code));
            }
            return reply(200, json{{"codes", list}});
        }
        if (!post) return wrongMethod();
        if (parts.size() == 3 && parts[2] == "claim") {
            const auto body = controlBody(request);
            const auto display = body ? stringMember(*body, "code") : std::nullopt;
            if (!display) return failure(400, "code is required");
            Code* found = nullptr;
            for (auto& [id, code] : codes_) {
                refresh(code);
                if (code.code == *display && (found == nullptr || code.status == "pending")) found = &code;
            }
            if (found == nullptr) return failure(404, "no such code");
            if (found->status == "expired") return failure(410, "the code has expired");
            if (found->status != "pending") return failure(409, "the code is " + found->status);
            found->status = "claimed";
            found->staffName = stringMember(*body, "staffName");
            found->businessName = stringMember(*body, "businessName");
            log_.line("support code #" + std::to_string(found->id) + " claimed");
            changed(*found);
            return reply(200, describe(*found));
        }
        if (parts.size() == 4) {
            const auto id = parseNumber<std::int64_t>(parts[2]);
            Code* code = id ? codeFor(*id) : nullptr;
            if (code == nullptr) return failure(404, "no such code");
            return controlCode(*code, parts[3]);
        }
        return failure(404, "not found");
    }
    return failure(404, "not found");
}

HttpReply ServerState::controlAgent(Agent& agent, std::string_view action, const HttpRequestView& request) {
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (action == "messages") {
        if (!get) return failure(405, "method not allowed");
        const auto queryNumber = [&request](const char* name) -> std::optional<std::uint64_t> {
            const auto it = request.query.find(name);
            if (it == request.query.end()) return std::uint64_t{0};
            return parseNumber<std::uint64_t>(it->second);
        };
        const auto after = queryNumber("after");
        auto limit = queryNumber("limit");
        if (!after || !limit) return failure(400, "after and limit are whole numbers");
        if (*limit == 0 || *limit > 10000) limit = 10000;
        const auto type = request.query.find("type");
        json list = json::array();
        std::uint64_t last = *after;
        for (const Text& text : agent.texts) {
            if (text.seq <= *after) continue;
            if (type != request.query.end() && text.type != type->second) continue;
            if (list.size() >= *limit) break;
            list.push_back(json{{"seq", text.seq}, {"type", text.type}, {"text", text.text}});
            last = text.seq;
        }
        return reply(200, json{{"messages", list}, {"after", last}, {"dropped", agent.droppedTexts}});
    }
    if (action == "frames") {
        if (!get) return failure(405, "method not allowed");
        json last;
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
    if (action == "frames/last.jpg") {
        if (!get) return failure(405, "method not allowed");
        if (agent.lastFrame.empty()) return failure(404, "no frame yet");
        return {200, agent.lastFrame.substr(agent.lastJpegOffset), "image/jpeg"};
    }
    static constexpr std::string_view commands[] = {"send", "bye", "expire", "revoke", "drop"};
    if (std::find(std::begin(commands), std::end(commands), action) == std::end(commands)) {
        return failure(404, "not found");
    }
    if (!post) return failure(405, "method not allowed");
    const auto body = controlBody(request);
    if (!body) return failure(400, "body must be a JSON object");

    if (action == "send") {
        std::string text;
        const int given = static_cast<int>(body->contains("text")) + static_cast<int>(body->contains("message")) +
                          static_cast<int>(body->contains("fillerBytes"));
        if (given != 1) return failure(400, "give exactly one of text, message, fillerBytes");
        if (const auto t = stringMember(*body, "text")) {
            text = *t;
        } else if (const auto m = body->find("message"); m != body->end() && m->is_object()) {
            text = write(*m);
        } else if (const auto f = body->find("fillerBytes"); f != body->end() && f->is_number_unsigned()) {
            // {"pad":"xx…","type":"filler"} of exactly the requested size.
            const std::string head = R"({"pad":")";
            const std::string tail = R"(","type":"filler"})";
            const auto size = f->get<std::uint64_t>();
            if (size < head.size() + tail.size() || size > limits_.maxSentTextBytes) {
                return failure(400, "fillerBytes out of range");
            }
            text = head + std::string(size - head.size() - tail.size(), 'x') + tail;
        } else {
            return failure(400, "text must be a string, message an object, fillerBytes a whole number");
        }
        if (text.size() > limits_.maxSentTextBytes) return failure(413, "message too large");
        if (!agent.link) return notConnected();
        const std::size_t bytes = text.size();
        sendTo(agent, *agent.link, std::move(text));
        return reply(200, json{{"sent", true}, {"bytes", bytes}});
    }
    if (action == "bye") {
        if (!agent.link) return notConnected();
        const std::string reason = stringMember(*body, "reason").value_or("closed");
        sendAway(agent, reason);
        log_.line("agent #" + std::to_string(agent.id) + " sent away");
        return reply(200, json{{"sent", true}});
    }
    if (action == "expire") {
        agent.tokenState = TokenState::expired;
        const bool disconnect = boolMember(*body, "disconnect").value_or(false);
        if (disconnect && agent.link) std::exchange(agent.link, nullptr)->drop(false);
        log_.line("agent #" + std::to_string(agent.id) + ": token expired");
        changed(agent);
        return reply(200, json{{"token", "expired"}});
    }
    if (action == "revoke") {
        agent.tokenState = TokenState::revoked;
        if (agent.link) sendAway(agent, "unauthorized");
        log_.line("agent #" + std::to_string(agent.id) + ": token revoked");
        changed(agent);
        return reply(200, json{{"token", "revoked"}});
    }
    if (action == "drop") {
        if (!agent.link) return notConnected();
        const bool closeFrame = boolMember(*body, "closeFrame").value_or(false);
        std::exchange(agent.link, nullptr)->drop(closeFrame);
        log_.line("agent #" + std::to_string(agent.id) + ": connection dropped");
        changed(agent);
        return reply(200, json{{"dropped", true}});
    }
    return failure(404, "not found");
}

HttpReply ServerState::controlCode(Code& code, std::string_view action) {
    refresh(code);
    const bool open = code.status == "pending" || code.status == "claimed";
    if (action == "decline") {
        if (!open) return failure(409, "the code is " + code.status);
        code.status = "declined";
        changed(code);
        return reply(200, describe(code));
    }
    if (action == "expire") {
        if (!open) return failure(409, "the code is " + code.status);
        code.status = "expired";
        changed(code);
        return reply(200, describe(code));
    }
    return failure(404, "not found");
}

// ----- Model -----

std::optional<std::int64_t> ServerState::createSession(std::optional<std::string> code) {
    if (!makeRoomForSession()) return std::nullopt;
    if (!code) {
        for (int attempt = 0; attempt < 100 && !code; ++attempt) {
            std::string candidate = randomDigits(6);
            const Session* existing = sessionByCode(candidate);
            if (existing == nullptr || existing->ended) code = std::move(candidate);
        }
        if (!code) return std::nullopt;
    }
    const std::int64_t id = nextSessionId_++;
    Session& session = sessions_[id];
    session.id = id;
    session.code = std::move(*code);
    session.inviteToken = std::string(inviteTokenPrefix) + randomHex(32);
    log_.line("session #" + std::to_string(id) + " created with code " + session.code);
    changed(session);
    return id;
}

ServerState::Session* ServerState::sessionByCode(std::string_view code) {
    Session* found = nullptr;
    for (auto& [id, session] : sessions_) {
        if (session.code != code) continue;
        if (!session.ended) return &session;
        found = &session;  // an ended session answers only when no live one has the code
    }
    return found;
}

ServerState::Session* ServerState::sessionByInvite(std::string_view inviteToken) {
    for (auto& [id, session] : sessions_) {
        if (sameSecret(session.inviteToken, inviteToken)) return &session;
    }
    return nullptr;
}

ServerState::Agent* ServerState::agentFor(std::int64_t id) {
    const auto it = agents_.find(id);
    return it == agents_.end() ? nullptr : &it->second;
}

ServerState::Code* ServerState::codeFor(std::int64_t id) {
    const auto it = codes_.find(id);
    return it == codes_.end() ? nullptr : &it->second;
}

bool ServerState::makeRoomForAgent() {
    if (agents_.size() < limits_.maxAgents) return true;
    for (auto it = agents_.begin(); it != agents_.end(); ++it) {
        if (!it->second.link) {
            agentByToken_.erase(it->second.token);
            agents_.erase(it);
            return true;
        }
    }
    return false;
}

bool ServerState::makeRoomForSession() {
    if (sessions_.size() < limits_.maxSessions) return true;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->second.ended) {
            sessions_.erase(it);
            return true;
        }
    }
    return false;
}

bool ServerState::makeRoomForCode() {
    if (codes_.size() < limits_.maxCodes) return true;
    for (auto it = codes_.begin(); it != codes_.end(); ++it) {
        refresh(it->second);
        if (it->second.status != "pending" && it->second.status != "claimed") {
            codes_.erase(it);
            return true;
        }
    }
    return false;
}

std::string ServerState::inviteLink(const Session& session) const {
    // The origin is always the loopback entry that the agent trusts, whatever port this server uses.
    return "quellin://redeem?origin=http%3A%2F%2Flocalhost%3A" + std::to_string(devServerPort) +
           "&token=" + session.inviteToken;
}

json ServerState::describe(const Session& session) const {
    json agents = json::array();
    for (const auto& [id, agent] : agents_) {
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

json ServerState::describe(const Code& code) const {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(code.expiresAt - SteadyClock::now()).count();
    json out{{"id", code.id},
             {"code", code.code},
             {"status", code.status},
             {"installId", code.installId},
             {"deviceLabel", code.deviceLabel},
             {"expiresInSec", std::max<std::int64_t>(0, left)}};
    if (code.staffName) out["staffName"] = *code.staffName;
    if (code.businessName) out["businessName"] = *code.businessName;
    if (code.sessionId) {
        out["sessionId"] = *code.sessionId;
        if (const auto session = sessions_.find(*code.sessionId); session != sessions_.end()) {
            out["sessionCode"] = session->second.code;
        }
    }
    return out;
}

// ----- Staff feed -----

void ServerState::publish(const json& event) {
    if (feed_ != nullptr) feed_->event(event);
}

void ServerState::changed(const Agent& agent) { publish(json{{"event", "agent"}, {"agent", describe(agent)}}); }

void ServerState::changed(const Session& session) {
    publish(json{{"event", "session"}, {"session", describe(session)}});
}

void ServerState::changed(const Code& code) { publish(json{{"event", "code"}, {"code", describe(code)}}); }

void ServerState::sendTo(const Agent& agent, AgentLink& link, std::string text) {
    publish(json{{"event", "sent"}, {"agentId", agent.id}, {"text", text}});
    link.sendText(std::move(text));
}

void ServerState::sendAway(Agent& agent, std::string reason) {
    publish(json{{"event", "sent"}, {"agentId", agent.id}, {"text", message("bye", {{"reason", reason}})}});
    std::exchange(agent.link, nullptr)->byeAndClose(std::move(reason));
    changed(agent);
}

}  // namespace ondrava::devserver
