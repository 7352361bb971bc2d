/*
 * Keeps support sessions in a map keyed by an increasing id, each with a six-digit code and an
 * invite token, and builds the invite link for a session.
 */
#include "devserver/SupportSessions.h"

#include "agent_core/config/InviteToken.h"
#include "devserver/Random.h"

namespace ondrava::devserver {

SupportSession* SupportSessions::create(std::optional<std::string> code) {
    if (!makeRoom()) return nullptr;
    // A code passed in is taken as it is, even if a live session already has it; only drawn codes
    // are checked.
    if (!code) {
        for (int attempt = 0; attempt < 100 && !code; ++attempt) {
            std::string candidate = randomDigits(6);
            const SupportSession* existing = byCode(candidate);
            // byCode returns a live session before an ended one, so an ended result means no live
            // session holds the candidate.
            if (existing == nullptr || existing->ended) code = std::move(candidate);
        }
        if (!code) return nullptr;
    }
    const std::int64_t id = nextId_++;
    SupportSession& session = sessions_[id];
    session.id = id;
    session.code = std::move(*code);
    session.inviteToken = std::string(inviteTokenPrefix) + randomHex(32);
    return &session;
}

SupportSession* SupportSessions::find(std::int64_t id) {
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : &it->second;
}

SupportSession* SupportSessions::byCode(std::string_view code) {
    SupportSession* found = nullptr;
    for (auto& [id, session] : sessions_) {
        if (session.code != code) continue;
        if (!session.ended) return &session;
        found = &session;  // an ended session answers only when no live one has the code
    }
    return found;
}

SupportSession* SupportSessions::byInvite(std::string_view inviteToken) {
    for (auto& [id, session] : sessions_) {
        if (sameSecret(session.inviteToken, inviteToken)) return &session;
    }
    return nullptr;
}

void SupportSessions::clear() {
    sessions_.clear();
    // Ids start again at 1 after a clear.
    nextId_ = 1;
}

bool SupportSessions::makeRoom() {
    if (sessions_.size() < maxSessions_) return true;
    // When full, the lowest-id ended session is dropped to free one slot. Live sessions are never
    // evicted, so when all are live, create returns null.
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->second.ended) {
            sessions_.erase(it);
            return true;
        }
    }
    return false;
}

std::string inviteLink(const SupportSession& session) {
    // The origin is always the loopback entry that the agent trusts, whatever port this server uses.
    return "quellin://redeem?origin=http%3A%2F%2Flocalhost%3A" + std::to_string(devServerPort) +
           "&token=" + session.inviteToken;
}

}  // namespace ondrava::devserver
