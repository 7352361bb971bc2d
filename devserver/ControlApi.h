// The control API under /control/ that the staff console, tests and curl drive: sessions, agents and
// what to send them, support codes, and a restart. A view over the server's state for one request;
// server thread only.
#pragma once

#include <string_view>
#include <vector>

#include "devserver/HttpExchange.h"

namespace ondrava::devserver {

class ServerState;
struct Agent;
struct SupportCode;

class ControlApi {
public:
    explicit ControlApi(ServerState& state) : state_(state) {}

    // Any path under /control/; 404 for one it does not know.
    HttpReply handle(const HttpRequestView& request);

private:
    HttpReply sessions(const std::vector<std::string_view>& parts, const HttpRequestView& request);
    HttpReply agents(const std::vector<std::string_view>& parts, const HttpRequestView& request);
    HttpReply codes(const std::vector<std::string_view>& parts, const HttpRequestView& request);
    HttpReply agentRecords(Agent& agent, std::string_view action, const HttpRequestView& request);
    HttpReply agentCommand(Agent& agent, std::string_view action, const HttpRequestView& request);
    HttpReply codeCommand(SupportCode& code, std::string_view action);

    ServerState& state_;
};

}  // namespace ondrava::devserver
