// The staff member's side of one agent on the development server: messages sent to the agent, commands on
// its connection, and what the agent has sent back. Any thread (each call is a request of its own); the
// server outlives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent_core/json/JsonValue.h"
#include "e2e/DevServerProcess.h"

namespace ondrava::test {

class StaffMember {
public:
    StaffMember(const DevServerProcess& server, std::int64_t agentId) : server_(server), agentId_(agentId) {}

    // Sends one message (a JSON object's text); false when the server did not take it.
    bool send(const std::string& message) const;
    // A command on the agent's connection ("drop", "bye", "expire", …) with its body.
    bool act(const std::string& action, const std::string& body = "{}") const;
    // The messages of a type the agent has sent so far, in order.
    std::vector<JsonObject> received(const std::string& type) const;
    // The header of the last valid frame and how many valid frames came so far.
    std::int64_t frames() const;

    // A "controlInput" message: the action at a normalised position, with more members when given
    // (e.g. R"("button":"right")").
    static std::string input(const std::string& action, double x, double y, const std::string& more = "");
    // A "controlInput" key press with its modifiers.
    static std::string key(const std::string& name, bool ctrl, bool shift, bool alt);

    std::int64_t agentId() const { return agentId_; }

private:
    std::string path(const std::string& action) const;

    const DevServerProcess& server_;
    std::int64_t agentId_;
};

}  // namespace ondrava::test
