/*
 * Routes agent HTTP calls under /api/ to three handlers: joining a support session by code or
 * invite, issuing a support code, and acting on an issued code by its id. Each handler parses the
 * JSON body and checks members and lengths before it reads or changes the shared ServerState.
 * Every successful change is logged and reported through state_.changed before the reply is built.
 * An answered code keeps returning the same session code on repeated answer calls.
 */
#include "devserver/AgentApi.h"

#include "devserver/Random.h"
#include "devserver/ServerState.h"

namespace ondrava::devserver {
namespace {

// These texts reach the customer through the agent, so they are in the agent's language.
constexpr const char* badRequestText = "Yêu cầu không hợp lệ.";
constexpr const char* busyText = "Máy chủ đang bận, anh/chị thử lại sau ít phút.";
// Caps installation ids and device labels, so an oversized string gets 400 before it reaches the
// state.
constexpr std::size_t maxIdentifierLength = 256;

}  // namespace

HttpReply AgentApi::handle(const HttpRequestView& request) {
    const auto parts = pathSegments(request.path);  // parts[0] == "api"
    // A plain HTTP request to the WebSocket path gets 426 rather than 404, which tells the client
    // it must upgrade.
    if (request.path == "/api/support/agent/ws") return failure(426, "WebSocket upgrade required");
    const bool isPost = request.method == "POST";
    if (request.path == "/api/support/agent/join" || request.path == "/api/support/agent/redeem") {
        if (!isPost) return failure(405, "method not allowed");
        // The last path segment picks the lookup: /redeem finds the session by invite token, /join
        // by session code.
        return join(request, request.path.ends_with("/redeem"));
    }
    if (parts.size() >= 3 && parts[1] == "remote" && parts[2] == "app-codes") {
        if (!isPost) return failure(405, "method not allowed");
        if (parts.size() == 3) return createCode(request);
        // Five segments mean api/remote/app-codes/<id>/<action>; for example
        // /api/remote/app-codes/7/state gives id 7 and action state. A non-numeric id falls
        // through to 404.
        if (parts.size() == 5) {
            if (auto id = parseNumber<std::int64_t>(parts[3])) return codeRequest(*id, parts[4], request);
        }
    }
    return failure(404, "not found");
}

HttpReply AgentApi::join(const HttpRequestView& request, bool byInvite) {
    const auto body = parseObject(request.body);
    if (!body) return failure(400, badRequestText);
    SupportSession* session = nullptr;
    if (byInvite) {
        const auto token = stringMember(*body, "inviteToken");
        if (!token) return failure(400, badRequestText);
        session = state_.sessions().byInvite(*token);
        if (session == nullptr) return failure(404, "Liên kết mời không hợp lệ hoặc đã hết hạn.");
    } else {
        const auto code = stringMember(*body, "sessionCode");
        if (!code) return failure(400, badRequestText);
        session = state_.sessions().byCode(*code);
        if (session == nullptr) return failure(404, "Mã hỗ trợ không đúng. Anh/chị kiểm tra lại mã nhân viên đã gửi.");
    }
    // An ended session gets 410, which keeps it apart from an unknown code or token (404).
    if (session->ended) return failure(410, "Phiên hỗ trợ đã kết thúc.");

    // The installation id is optional; when it is missing, join receives an empty string.
    const std::string installationId = stringMember(*body, "deviceInstallationId").value_or("");
    if (installationId.size() > maxIdentifierLength) return failure(400, badRequestText);
    const auto deviceInfo = body->find("deviceInfo");

    Agent* agent = state_.agents().join(session->id, installationId);
    if (agent == nullptr) return failure(503, busyText);
    agent->joinedWith = byInvite ? "invite" : "code";
    // deviceInfo is kept only when it is a JSON object; a missing member or any other type stores
    // a null json.
    agent->deviceInfo = deviceInfo != body->end() && deviceInfo->is_object() ? *deviceInfo : json();
    state_.log().line("agent #" + std::to_string(agent->id) + " joined session #" + std::to_string(session->id) +
                      " by " + agent->joinedWith);
    state_.changed(*agent);
    return reply(200, json{{"agentToken", agent->token}, {"sessionId", session->id}});
}

HttpReply AgentApi::createCode(const HttpRequestView& request) {
    const auto body = parseObject(request.body);
    if (!body) return failure(400, badRequestText);
    auto installId = stringMember(*body, "installId");
    auto deviceLabel = stringMember(*body, "deviceLabel");
    if (!installId || !deviceLabel || installId->size() > maxIdentifierLength ||
        deviceLabel->size() > maxIdentifierLength) {
        return failure(400, badRequestText);
    }
    const auto issued = state_.codes().issue(std::move(*installId), std::move(*deviceLabel));
    // issue yields either the new code or an IssueFailure. full maps to 429 so the caller retries
    // later, and every other failure maps to 503.
    if (const auto* why = std::get_if<SupportCodes::IssueFailure>(&issued)) {
        if (*why == SupportCodes::IssueFailure::full) {
            return failure(429, "Đang có quá nhiều mã chờ, anh/chị thử lại sau ít phút.");
        }
        return failure(503, busyText);
    }
    // Past the failure branch the variant holds the SupportCode pointer, so std::get does not
    // throw here.
    const SupportCode& code = *std::get<SupportCode*>(issued);
    state_.log().line("support code #" + std::to_string(code.id) + " issued: " + code.code);
    state_.changed(code);
    return reply(200, json{{"id", code.id},
                           {"code", code.code},
                           {"secret", code.secret},
                           {"expiresInSec", state_.codes().lifetime().count()}});
}

HttpReply AgentApi::codeRequest(std::int64_t id, std::string_view action, const HttpRequestView& request) {
    // Unknown actions are rejected before the body is parsed, so they always get 404 whatever the
    // body holds.
    if (action != "state" && action != "answer" && action != "cancel") return failure(404, "not found");
    const auto body = parseObject(request.body);
    if (!body) return failure(400, badRequestText);
    const auto secret = stringMember(*body, "s");
    if (!secret) return failure(400, badRequestText);
    SupportCode* code = state_.codes().find(id);
    if (code == nullptr) return failure(404, "Không tìm thấy mã hỗ trợ.");
    // The caller proves ownership with the secret that createCode returned.
    if (!sameSecret(*secret, code->secret)) return failure(403, "Không có quyền với mã hỗ trợ này.");
    // refresh runs before every status check below, so each action reads the status as refresh
    // leaves it.
    SupportCodes::refresh(*code);

    if (action == "state") {
        json out{{"status", code->status}};
        if (code->staffName) out["staffName"] = *code->staffName;
        if (code->businessName) out["businessName"] = *code->businessName;
        return reply(200, out);
    }
    if (action == "cancel") {
        // Only a code that open() reports is changed. Otherwise the reply is 200 with the
        // unchanged status, so a repeated cancel changes nothing.
        if (code->open()) {
            code->status = "cancelled";
            state_.log().line("support code #" + std::to_string(id) + " withdrawn");
            state_.changed(*code);
        }
        return reply(200, json{{"status", code->status}});
    }
    // allow is required even for a repeated answer, though the replay below ignores its value.
    const auto allow = boolMember(*body, "allow");
    if (!allow) return failure(400, badRequestText);
    // Replays an earlier allow by returning the existing session code instead of creating another
    // session. If that session no longer exists, the status checks below reject the code with 409.
    if (code->status == "answered" && code->sessionId) {
        if (const SupportSession* session = state_.sessions().find(*code->sessionId)) {
            return reply(200, json{{"sessionCode", session->code}});
        }
    }
    if (code->status == "expired") return failure(410, "Mã hỗ trợ đã hết hạn.");
    if (code->status == "pending") return failure(409, "Chưa có nhân viên nhập mã này.");
    if (code->status != "claimed") return failure(409, "Mã hỗ trợ không còn hiệu lực.");
    // Only a claimed code reaches here. Declining records the status and creates no session.
    if (!*allow) {
        code->status = "declined";
        state_.changed(*code);
        return reply(200, json{{"status", code->status}});
    }
    // The code is marked answered only after the session exists, so a failed creation leaves it
    // claimed and the answer can be retried.
    const SupportSession* session = state_.createSession(std::nullopt);
    if (session == nullptr) return failure(503, busyText);
    code->status = "answered";
    code->sessionId = session->id;
    state_.log().line("support code #" + std::to_string(id) + " allowed: session #" + std::to_string(session->id));
    state_.changed(*code);
    return reply(200, json{{"sessionCode", session->code}});
}

}  // namespace ondrava::devserver
