// REST client of the support-code endpoints over the shared HTTP client. Main thread: every call and every
// callback; requests are independent, and the client may be destroyed while they are in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "agent_core/config/AgentConfig.h"
#include "agent_core/json/JsonValue.h"
#include "app/session/HttpClient.h"

namespace ondrava {

class RemoteCodeClient {
public:
    struct Code {
        std::int64_t id = 0;
        std::string display;  // the server's "code", shown unchanged
        std::string secret;   // authorises state, answer and cancel: never log or show it
        std::int64_t expiresInSec = 0;
        friend bool operator==(const Code&, const Code&) = default;
    };
    struct State {
        std::string status;  // "claimed", "expired", "cancelled", "declined", or still waiting
        std::optional<std::string> staffName;
        std::optional<std::string> businessName;
        friend bool operator==(const State&, const State&) = default;
    };
    struct Failure {
        std::string message;  // for the customer
        int status = 0;       // the HTTP status, 0 when no response arrived
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    using CodeDone = std::function<void(std::variant<Code, Failure>)>;
    using StateDone = std::function<void(std::optional<State>)>;
    using AnswerDone = std::function<void(std::variant<std::string, Failure>)>;

    // systemName ends the device label that names this computer to the staff member.
    RemoteCodeClient(AgentConfig config, std::shared_ptr<HttpClient> http, std::string systemName);

    // When the API base forms no URL, none of these sends anything or calls done.
    void create(CodeDone done) const;
    // A 404 means the code is gone: State "expired". Any other unusable answer gives absent.
    void state(const Code& code, StateDone done) const;
    // Success carries the session code to join with.
    void answerAllow(const Code& code, AnswerDone done) const;
    // The answer is not looked at.
    void cancel(const Code& code) const;

private:
    static std::string error(int status, const std::optional<std::string>& body);
    static std::string codePath(const Code& code, const char* action);
    void post(const std::string& path, const JsonObject& body, HttpClient::Done done) const;

    const AgentConfig config_;
    std::shared_ptr<HttpClient> http_;
    const std::string systemName_;
};

}  // namespace ondrava
