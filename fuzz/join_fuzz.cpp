// Outside input around joining: typed codes, invite links, and join responses of any status and body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <variant>

#include "agent_core/config/AgentConfig.h"
#include "agent_core/config/Credential.h"
#include "agent_core/config/JoinOutcome.h"
#include "agent_core/config/Url.h"
#include "agent_core/json/Json.h"
#include "agent_core/text/Ascii.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ondrava;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto code = Credential::code(text)) {
        if (code->value().size() < 4 || code->value().size() > 8) std::abort();
        if (Json::data(Json::object(code->joinBody("id", {})).value_or(JsonObject{})) == "{}") std::abort();
    }
    if (auto invite = Credential::invite(text)) {
        if (!invite->value().starts_with("qlv_")) std::abort();
        // A value cut short at a decoded NUL would let the rest of the link ride along unread.
        if (text.find("%00") != std::string_view::npos || text.find('\0') != std::string_view::npos) std::abort();
    }
    if (auto parts = Url::parse(text); parts && parts->pathAndQuery.size() > text.size()) std::abort();
    // The WebSocket goes to the host the join goes to, spelt the same, and over TLS whenever the join is.
    const AgentConfig config(text);
    if (auto socket = config.webSocketURL(text)) {
        const auto base = Url::parse(config.apiBase() + "/api/support/agent/ws");
        const auto parts = Url::parse(*socket);
        if (!base || !parts || base->host != parts->host || base->port != parts->port) std::abort();
        if ((Ascii::lower(base->scheme) == "https") != (parts->scheme == "wss")) std::abort();
    }
    (void)AgentConfig(text).url("/api/support/agent/join");

    int status = 0;
    if (size >= 2) status = (data[0] << 8 | data[1]) - 1000;
    const auto outcome = JoinOutcome::from(status, size >= 2 ? std::optional(text.substr(2)) : std::nullopt);
    if (auto joined = std::get_if<JoinOutcome::Joined>(&outcome.value)) {
        if (joined->token.empty() || status < 200 || status > 299) std::abort();
    }
    return 0;
}
