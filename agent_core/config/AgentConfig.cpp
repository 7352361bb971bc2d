#include "agent_core/config/AgentConfig.h"

#include "agent_core/config/InviteToken.h"
#include "agent_core/config/Url.h"
#include "agent_core/text/Ascii.h"
#include "agent_core/text/Unicode.h"

namespace ondrava {

AgentConfig::AgentConfig(std::optional<std::string_view> apiBase) {
    std::string_view base = Unicode::trimWhitespace(apiBase.value_or(""));
    if (base.empty()) base = defaultApiBase();
    if (base.ends_with('/')) base.remove_suffix(1);
    apiBase_ = std::string(base);
}

std::string_view AgentConfig::defaultApiBase() { return ONDRAVA_DEFAULT_API_BASE; }

const std::array<std::string, 2>& AgentConfig::trustedOrigins() {
    static const std::array<std::string, 2> origins = {
        std::string(ONDRAVA_WEBSITE_ORIGIN),
        "http://localhost:" + std::to_string(devServerPort),
    };
    return origins;
}

// A name and password in the address are never sent (and never logged): such an address cannot be used, and
// saying so at once is better than retrying a connection that is refused every time.
std::optional<std::string> AgentConfig::url(std::string_view path) const {
    std::string text = apiBase_ + std::string(path);
    auto parts = Url::parse(text);
    if (!parts || parts->scheme.empty() || !parts->host || parts->host->empty() || parts->userInfo) return std::nullopt;
    return text;
}

std::optional<std::string> AgentConfig::webSocketURL(std::string_view token) const {
    const std::string text = apiBase_ + "/api/support/agent/ws";
    auto parts = Url::parse(text);
    if (!parts || parts->userInfo) return std::nullopt;
    // Schemes are case-insensitive: a base that joins over TLS must never send its token in clear text.
    const bool tls = Ascii::lower(parts->scheme) == "https";
    return Url::withSchemeAndQuery(text, tls ? "wss" : "ws", "token", token);
}

}  // namespace ondrava
