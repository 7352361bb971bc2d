// The join request over the process-wide HTTP client. Main thread: done runs there, once.
#pragma once

#include <functional>
#include <string>

#include "agent_core/config/AgentConfig.h"
#include "agent_core/config/Credential.h"
#include "agent_core/config/JoinOutcome.h"
#include "agent_core/json/JsonValue.h"
#include "app/session/HttpClient.h"

namespace ondrava::Http {

using JoinDone = std::function<void(JoinOutcome)>;

// Posts the credential's join body to its join path. When the API base forms no URL, done runs before
// join returns, with a refusal that names the wrong address.
void join(HttpClient& client, const Credential& credential, const AgentConfig& config,
          const std::string& installationId, const JsonObject& deviceInfo, JoinDone done);

}  // namespace ondrava::Http
