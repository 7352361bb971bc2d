// Everything the development server knows: support sessions, agents with their tokens and live
// connections, support codes, and what each agent sent; it answers the HTTP routes through AgentApi and
// ControlApi and tells the staff feed of every change. The server runs on one thread and this state is
// used only there, so nothing here locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devserver/AgentLink.h"
#include "devserver/Agents.h"
#include "devserver/HttpExchange.h"
#include "devserver/JsonBody.h"
#include "devserver/Log.h"
#include "devserver/StaffFeed.h"
#include "devserver/SupportCodes.h"
#include "devserver/SupportSessions.h"

namespace ondrava::devserver {

struct StateLimits {
    std::size_t maxSessions = 1000;
    std::size_t maxAgents = 1000;
    std::size_t maxCodes = 1000;
    std::size_t maxTextsPerAgent = 10000;
    std::size_t maxTextBytesPerAgent = 32 * 1024 * 1024;
    std::size_t maxSentTextBytes = 16 * 1024 * 1024;  // one message sent through the control API
    std::chrono::seconds codeLifetime{600};
};

class ServerState {
public:
    ServerState(Log& log, StateLimits limits = {});

    // Every route of /api/… and /control/… (the WebSocket upgrade excepted) and the console's files;
    // 404 for other paths.
    HttpReply handle(const HttpRequestView& request);

    // The WebSocket handshake for `token`: status 0 and the agent when it is good, otherwise the HTTP
    // status to refuse it with (401 unknown, 403 revoked, 410 expired or its session ended).
    struct Admission {
        int status = 401;
        std::int64_t agentId = 0;
    };
    Admission admit(std::string_view token) const;
    // A connection of the agent was accepted: an older one gets "replaced_by_new_connection"; the new one
    // is greeted with "hello".
    void attach(std::int64_t agentId, const std::shared_ptr<AgentLink>& link);
    void detach(std::int64_t agentId, const AgentLink* link);
    void receivedText(std::int64_t agentId, AgentLink& link, std::string text);
    void receivedBinary(std::int64_t agentId, std::string_view message);

    // Forgets everything; every agent connection is dropped.
    void reset();

    // Where changes are reported from now on (null: nowhere). The feed must outlive its use here.
    void setFeed(StaffFeed* feed) { feed_ = feed; }

    // For the route handlers.
    Log& log() { return log_; }
    const StateLimits& limits() const { return limits_; }
    SupportSessions& sessions() { return sessions_; }
    Agents& agents() { return agents_; }
    SupportCodes& codes() { return codes_; }
    // A new session, logged and reported; null when none can be made.
    SupportSession* createSession(std::optional<std::string> code);
    json describe(const Agent& agent) const;
    json describe(const SupportSession& session) const;
    json describe(const SupportCode& code) const;
    // Reports the current description to the staff feed.
    void changed(const Agent& agent);
    void changed(const SupportSession& session);
    void changed(const SupportCode& code);
    void sendTo(const Agent& agent, AgentLink& link, std::string text);
    // Goodbye on the agent's live connection, which is let go.
    void sendAway(Agent& agent, std::string reason);

private:
    void publish(const json& event);
    static void endControlWithViewing(Agent& agent);

    Log& log_;
    StateLimits limits_;
    SupportSessions sessions_;
    Agents agents_;
    SupportCodes codes_;
    StaffFeed* feed_ = nullptr;
};

// {"type": type, …members} as compact text.
std::string agentMessage(const char* type, std::initializer_list<std::pair<const char*, json>> members);

}  // namespace ondrava::devserver
