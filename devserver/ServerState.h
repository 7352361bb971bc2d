// Everything the development server knows: support sessions, agents with their tokens and live
// connections, support codes, and what each agent sent. The server runs on one thread and this state is
// used only there, so nothing here locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devserver/JsonBody.h"
#include "devserver/Log.h"

namespace ondrava::devserver {

using SteadyClock = std::chrono::steady_clock;

// One accepted WebSocket of an agent, as the state drives it. Server thread only.
class AgentLink {
public:
    virtual ~AgentLink() = default;
    virtual void sendText(std::string text) = 0;
    // Sends {"type":"bye","reason":…}, then closes with code 1000 (the connection is dropped if the
    // agent does not finish the closing handshake within a few seconds).
    virtual void byeAndClose(std::string reason) = 0;
    // Ends the connection without a goodbye: the TCP connection at once, or a close frame (1001).
    virtual void drop(bool closeFrame) = 0;
};

// What the staff channel hears of the state as it changes. Server thread only.
class StaffFeed {
public:
    virtual ~StaffFeed() = default;
    // One event object with an "event" member: "agent", "session", "code", "text" (from an agent),
    // "sent" (to an agent) or "reset".
    virtual void event(const json& event) = 0;
    // A valid screen frame an agent sent, exactly as it arrived.
    virtual void frame(std::int64_t agentId, std::string_view frame) = 0;
};

struct HttpRequestView {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;  // percent-decoded; the first of repeated names
    std::string body;
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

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

    // Every route of /api/… and /control/… (the WebSocket upgrade excepted); 404 for other paths.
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

private:
    enum class TokenState { valid, expired, revoked };

    struct Session {
        std::int64_t id = 0;
        std::string code;
        std::string inviteToken;
        bool ended = false;
    };
    struct Text {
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
        std::deque<Text> texts;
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
    struct Code {
        std::int64_t id = 0;
        std::string code;
        std::string secret;
        std::string installId;
        std::string deviceLabel;
        std::string status = "pending";  // pending, claimed, answered, declined, cancelled, expired
        std::optional<std::string> staffName;
        std::optional<std::string> businessName;
        SteadyClock::time_point expiresAt{};
        std::optional<std::int64_t> sessionId;
    };

    // Routes.
    HttpReply join(const HttpRequestView& request, bool byInvite);
    HttpReply createCode(const HttpRequestView& request);
    HttpReply codeRequest(std::int64_t id, std::string_view action, const HttpRequestView& request);
    HttpReply control(const HttpRequestView& request);
    HttpReply controlAgent(Agent& agent, std::string_view action, const HttpRequestView& request);
    HttpReply controlCode(Code& code, std::string_view action);

    // Model.
    std::optional<std::int64_t> createSession(std::optional<std::string> code);
    Session* sessionByCode(std::string_view code);
    Session* sessionByInvite(std::string_view inviteToken);
    Agent* agentFor(std::int64_t id);
    Code* codeFor(std::int64_t id);
    void refresh(Code& code) const;
    bool makeRoomForAgent();
    bool makeRoomForSession();
    bool makeRoomForCode();
    void record(Agent& agent, std::string text, std::string type);
    std::string inviteLink(const Session& session) const;
    json describe(const Agent& agent) const;
    json describe(const Session& session) const;
    json describe(const Code& code) const;

    // Staff feed.
    void publish(const json& event);
    void changed(const Agent& agent);
    void changed(const Session& session);
    void changed(const Code& code);
    void sendTo(const Agent& agent, AgentLink& link, std::string text);
    // Goodbye on the agent's live connection, which is let go.
    void sendAway(Agent& agent, std::string reason);

    Log& log_;
    StateLimits limits_;
    std::map<std::int64_t, Session> sessions_;
    std::map<std::int64_t, Agent> agents_;
    std::map<std::string, std::int64_t, std::less<>> agentByToken_;
    std::map<std::int64_t, Code> codes_;
    std::int64_t nextSessionId_ = 1;
    std::int64_t nextAgentId_ = 1;
    std::int64_t nextCodeId_ = 1;
    StaffFeed* feed_ = nullptr;
};

}  // namespace ondrava::devserver
