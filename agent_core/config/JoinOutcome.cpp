/*
 * Classifies a join response into joined, retry or refused, carrying the body's "error" text, else
 * its "message" text, when the body has either.
 */
#include "agent_core/config/JoinOutcome.h"

#include "agent_core/json/Json.h"

namespace ondrava {

JoinOutcome JoinOutcome::from(int status, std::optional<std::string_view> body) {
    std::optional<JsonObject> object;
    if (body) object = Json::object(*body);

    // A 2xx without a non-empty agentToken falls through; e.g. 200 with "{}" is refused, not
    // retried.
    if (status >= 200 && status <= 299 && object) {
        if (auto token = object->string("agentToken"); token && !token->empty()) return {Joined{*token}};
    }

    std::optional<std::string> message;
    if (object) {
        message = object->string("error");
        if (!message) message = object->string("message");
    }
    // No response (0), timeout, rate limiting and any status from 500 up are retried.
    if (status > 499 || status == 0 || status == 408 || status == 429) {
        return {Retry{message.value_or("Máy chủ đang bận, đang thử lại…")}};
    }
    return {Refused{message.value_or("Không vào được phiên hỗ trợ (HTTP " + std::to_string(status) + ").")}};
}

}  // namespace ondrava
