// The agents that joined a session: their tokens, live link, last reported states and what they sent.
// Server thread only; owned by the server's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devserver/AgentLink.h"
#include "devserver/JsonBody.h"

namespace ondrava::devserver {

enum class TokenState { valid, expired, revoked };

struct AgentText {
    std::uint64_t seq;
    std::string type;  // the message's "type" when it is a JSON object with one
    std::string text;
};

struct Agent {
    std::int64_t id = 0;
    std::int64_t sessionId = 0;
    std::string joinedWith;  // "code" or "invite"
    std::string installationId;
    json deviceInfo;         // from the join request
    json ready;              // the last "ready" message
    json screenState;        // the last "screenState" message
    json controlState;       // the last "controlState" message
    std::optional<std::int64_t> rttMs;  // from the last ping that carried one
    std::string token;
    TokenState tokenState = TokenState::valid;
    std::shared_ptr<AgentLink> link;
    std::uint64_t connections = 0;
    std::deque<AgentText> texts;
    std::uint64_t nextSeq = 1;
    std::size_t textBytes = 0;
    std::uint64_t droppedTexts = 0;
    std::uint64_t validFrames = 0;
    std::uint64_t invalidFrames = 0;
    std::uint64_t binaryBytes = 0;
    json lastFrameHeader;
    std::size_t lastJpegOffset = 0;
    std::string lastFrame;  // the whole last valid frame
};

struct AgentLimits {
    std::size_t maxAgents = 1000;
    std::size_t maxTextsPerAgent = 10000;
    std::size_t maxTextBytesPerAgent = 32 * 1024 * 1024;
};

class Agents {
public:
    explicit Agents(AgentLimits limits) : limits_(limits) {}

    // The agent of this installation in the session (the same installation joining again is the same
    // agent), or a new one, holding a fresh valid token from now on; null when the table is full of
    // connected agents.
    Agent* join(std::int64_t sessionId, const std::string& installationId);
    Agent* find(std::int64_t id);
    const Agent* byToken(std::string_view token) const;
    // Keeps a text the agent sent, forgetting the oldest beyond the limits.
    void record(Agent& agent, std::string text, std::string type);
    std::map<std::int64_t, Agent>& all() { return agents_; }
    const std::map<std::int64_t, Agent>& all() const { return agents_; }
    void clear();

private:
    bool makeRoom();

    AgentLimits limits_;
    std::map<std::int64_t, Agent> agents_;
    std::map<std::string, std::int64_t, std::less<>> byToken_;
    std::int64_t nextId_ = 1;
};

}  // namespace ondrava::devserver
