/*
 * Builds join credentials from a typed support code, a code the server handed out, or an invite
 * link, and turns a credential into the join request's path and JSON body. The factories for typed
 * codes and invite links refuse bad input rather than repair it. A typed code must be 4 to 8
 * digits with only separators around them. An invite link must name one of the accepted origins
 * and carry a well-formed token. The credential's kind then picks both the endpoint and the body
 * key that carries its value.
 */
#include "agent_core/config/Credential.h"

#include "agent_core/config/AgentConfig.h"
#include "agent_core/config/InviteToken.h"
#include "agent_core/config/Url.h"
#include "agent_core/json/Json.h"
#include "agent_core/text/Ascii.h"
#include "agent_core/text/Unicode.h"
#include "agent_core/text/Utf8.h"

namespace ondrava {
namespace {

// Accepts hex digits in either letter case.
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True only for the prefix followed by 16 to 128 hex digits; the prefix with 15 digits, or with a
// "g" among them, is refused.
bool isInviteToken(std::string_view token) {
    if (!token.starts_with(inviteTokenPrefix)) return false;
    const std::string_view digits = token.substr(inviteTokenPrefix.size());
    if (digits.size() < inviteTokenMinHexDigits || digits.size() > inviteTokenMaxHexDigits) return false;
    for (char c : digits) {
        if (!isHex(c)) return false;
    }
    return true;
}

// Decodes only the first code point of the cluster, so a space carrying combining marks still
// counts as whitespace; an undecodable cluster does not.
bool startsWithWhitespace(std::string_view cluster) {
    std::size_t pos = 0;
    auto cp = Utf8::decode(cluster, pos);
    return cp && Unicode::isWhitespace(*cp);
}

}  // namespace

// Keeps only single-byte ASCII digits, but counts every cluster other than "-", "." or whitespace
// as meaningful, so any other character makes the counts differ. For example, " 12-34 " gives
// digits "1234" and meaningful 4 and is accepted; "12a4" gives 3 digits and meaningful 4 and is
// refused.
std::optional<Credential> Credential::code(std::string_view typed) {
    std::string digits;
    std::size_t meaningful = 0;
    for (std::string_view cluster : Unicode::graphemes(typed)) {
        if (cluster.size() == 1 && cluster[0] >= '0' && cluster[0] <= '9') digits += cluster[0];
        if (cluster != "-" && cluster != "." && !startsWithWhitespace(cluster)) ++meaningful;
    }
    if (digits.size() < 4 || digits.size() > 8 || meaningful != digits.size()) return std::nullopt;
    return Credential(Kind::Code, std::move(digits));
}

// No validation here: the code is kept exactly as given.
Credential Credential::sessionCode(std::string code) { return Credential(Kind::Code, std::move(code)); }

std::optional<Credential> Credential::invite(std::string_view url) {
    // No link the server issues decodes to a NUL anywhere; one that does is crafted, even where the part
    // holding it (path, fragment) is not read.
    if (url.find('\0') != std::string_view::npos || url.find("%00") != std::string_view::npos) return std::nullopt;
    // Scheme and host compare case-insensitively; path and fragment are never read.
    auto parts = Url::parse(url);
    if (!parts || Ascii::lower(parts->scheme) != "quellin") return std::nullopt;
    if (!parts->host || Ascii::lower(*parts->host) != "redeem") return std::nullopt;
    if (!parts->query) return std::nullopt;
    const auto decoded = Url::queryItems(*parts->query);
    if (!decoded) return std::nullopt;
    const auto& items = *decoded;

    // Only the first "origin" item counts; an item without "=" or no item at all leaves origin
    // empty.
    std::string_view origin;
    for (const auto& item : items) {
        if (item.name == "origin") {
            origin = item.value ? std::string_view(*item.value) : std::string_view();
            break;
        }
    }
    while (origin.starts_with('/')) origin.remove_prefix(1);
    while (origin.ends_with('/')) origin.remove_suffix(1);
    bool trusted = false;
    for (const auto& t : AgentConfig::trustedOrigins()) trusted = trusted || origin == t;
    if (!trusted) return std::nullopt;

    // Only the first "token" item decides: a missing, empty or malformed value refuses the link
    // without looking at later token items.
    for (const auto& item : items) {
        if (item.name != "token") continue;
        if (!item.value || item.value->empty() || !isInviteToken(*item.value)) return std::nullopt;
        return Credential(Kind::Invite, *item.value);
    }
    return std::nullopt;
}

std::string_view Credential::joinPath() const {
    return kind_ == Kind::Code ? "/api/support/agent/join" : "/api/support/agent/redeem";
}

// The value goes under "sessionCode" for a code and "inviteToken" for an invite; the other two
// keys are the same for both kinds.
std::string Credential::joinBody(std::string_view installationId, const JsonObject& deviceInfo) const {
    JsonObject body;
    body.set("deviceInstallationId", installationId);
    body.set("deviceInfo", deviceInfo);
    body.set(kind_ == Kind::Code ? "sessionCode" : "inviteToken", value_);
    return Json::data(body);
}

}  // namespace ondrava
