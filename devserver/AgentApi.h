// The routes the agent calls under /api/: joining by session code or invite, and support codes. A view
// over the server's state for one request; server thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "devserver/HttpExchange.h"

namespace ondrava::devserver {

class ServerState;

class AgentApi {
public:
    explicit AgentApi(ServerState& state) : state_(state) {}

    // Any path under /api/; 404 for one it does not know.
    HttpReply handle(const HttpRequestView& request);

private:
    HttpReply join(const HttpRequestView& request, bool byInvite);
    HttpReply createCode(const HttpRequestView& request);
    HttpReply codeRequest(std::int64_t id, std::string_view action, const HttpRequestView& request);

    ServerState& state_;
};

}  // namespace ondrava::devserver
