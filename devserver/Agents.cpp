/*
 * Keeps the agents in a map by id, with a token index that join keeps in step: each join replaces
 * the agent's token entry with a fresh one, and makeRoom and clear remove entries from both maps
 * together. Texts are kept per agent in arrival order with a running byte count and are trimmed
 * from the oldest.
 */
#include "devserver/Agents.h"

#include "devserver/Random.h"

namespace ondrava::devserver {

Agent* Agents::join(std::int64_t sessionId, const std::string& installationId) {
    Agent* agent = nullptr;
    // An empty installation id never matches an existing agent, so each such join makes a new
    // agent.
    if (!installationId.empty()) {
        for (auto& [id, candidate] : agents_) {
            if (candidate.sessionId == sessionId && candidate.installationId == installationId) agent = &candidate;
        }
    }
    if (agent == nullptr) {
        if (!makeRoom()) return nullptr;
        const std::int64_t id = nextId_++;
        agent = &agents_[id];
        agent->id = id;
        agent->sessionId = sessionId;
        agent->installationId = installationId;
    } else {
        // The old token is removed from the index, so a rejoin makes the token the installation
        // held before unusable.
        byToken_.erase(agent->token);
    }
    agent->token = randomHex(32);
    agent->tokenState = TokenState::valid;
    byToken_[agent->token] = agent->id;
    return agent;
}

Agent* Agents::find(std::int64_t id) {
    const auto it = agents_.find(id);
    return it == agents_.end() ? nullptr : &it->second;
}

const Agent* Agents::byToken(std::string_view token) const {
    const auto it = token.empty() ? byToken_.end() : byToken_.find(token);
    return it == byToken_.end() ? nullptr : &agents_.at(it->second);
}

void Agents::record(Agent& agent, std::string text, std::string type) {
    agent.textBytes += text.size();
    agent.texts.push_back({agent.nextSeq++, std::move(type), std::move(text)});
    // With maxTextsPerAgent 3 and seqs 1 to 3 held, recording seq 4 drops seq 1 and counts it in
    // droppedTexts; a single text over the byte limit empties the deque, itself included.
    while (agent.texts.size() > limits_.maxTextsPerAgent || agent.textBytes > limits_.maxTextBytesPerAgent) {
        agent.textBytes -= agent.texts.front().text.size();
        agent.texts.pop_front();
        ++agent.droppedTexts;
    }
}

void Agents::clear() {
    agents_.clear();
    byToken_.clear();
    // Ids start again at 1 after a clear.
    nextId_ = 1;
}

bool Agents::makeRoom() {
    // When full, the lowest-numbered agent without a link is forgotten; if every agent is linked,
    // join gets false and returns null.
    if (agents_.size() < limits_.maxAgents) return true;
    for (auto it = agents_.begin(); it != agents_.end(); ++it) {
        if (!it->second.link) {
            byToken_.erase(it->second.token);
            agents_.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace ondrava::devserver
