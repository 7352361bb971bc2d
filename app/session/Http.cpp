/*
 * Sends the join request and hands the caller a JoinOutcome built from the HTTP status and body.
 */
#include "app/session/Http.h"

namespace ondrava::Http {

void join(HttpClient& client, const Credential& credential, const AgentConfig& config,
          const std::string& installationId, const JsonObject& deviceInfo, JoinDone done) {
    const auto url = config.url(credential.joinPath());
    if (!url) {
        done(JoinOutcome{JoinOutcome::Refused{"Địa chỉ máy chủ không đúng."}});
        return;
    }
    client.post(*url, credential.joinBody(installationId, deviceInfo),
                [done = std::move(done)](int status, std::optional<std::string> body) {
                    // A status of 0 and an absent body, meaning no response came, are left for
                    // JoinOutcome::from to interpret.
                    done(JoinOutcome::from(status, body));
                });
}

}  // namespace ondrava::Http
