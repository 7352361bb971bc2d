/*
 * Talks to the support-code endpoints. create sends this installation's id and a device label and
 * gets a code. state polls that code, answerAllow grants it and returns a session code, and cancel
 * drops it. Every request goes through post, which sends a JSON body over the shared HTTP client;
 * when the configured base forms no URL, post sends nothing and done never runs. Replies are read
 * only from a 200 with a body, and other replies become a Failure whose customer message comes
 * from error.
 */
#include "app/ui/RemoteCodeClient.h"

#include "agent_core/json/Json.h"
#include "app/session/Machine.h"

namespace ondrava {
namespace {

// Lifetime used for a new code when the reply leaves out expiresInSec.
constexpr std::int64_t defaultLifetimeSec = 600;

// A reply is used only when the status is 200 and the body parses as a JSON object; anything else
// gives absent.
std::optional<JsonObject> okObject(int status, const std::optional<std::string>& body) {
    if (status != 200 || !body) return std::nullopt;
    return Json::object(*body);
}

}  // namespace

RemoteCodeClient::RemoteCodeClient(AgentConfig config, std::shared_ptr<HttpClient> http, std::string systemName)
    : config_(std::move(config)), http_(std::move(http)), systemName_(std::move(systemName)) {}

void RemoteCodeClient::create(CodeDone done) const {
    const JsonObject body{{"installId", Machine::installationId()},
                          {"deviceLabel", Machine::computerName() + " · " + systemName_}};
    post("/api/remote/app-codes", body, [done = std::move(done)](int status, std::optional<std::string> data) {
        if (const auto object = okObject(status, data)) {
            auto id = object->integer("id");
            auto display = object->string("code");
            auto secret = object->string("secret");
            // A reply missing any of id, code or secret counts as a failure even on 200. A 200
            // body without an "error" field then gives the message naming HTTP 200.
            if (id && display && secret) {
                done(Code{*id, std::move(*display), std::move(*secret),
                          object->integer("expiresInSec").value_or(defaultLifetimeSec)});
                return;
            }
        }
        done(Failure{error(status, data), status});
    });
}

void RemoteCodeClient::state(const Code& code, StateDone done) const {
    post(codePath(code, "state"), JsonObject{{"s", code.secret}},
         [done = std::move(done)](int status, std::optional<std::string> data) {
             // This is checked before okObject because a 404 here is a real answer, that the code
             // is gone, not a failure.
             if (status == 404) {
                 done(State{"expired", std::nullopt, std::nullopt});
                 return;
             }
             const auto object = okObject(status, data);
             auto value = object ? object->string("status") : std::nullopt;
             if (!value) {
                 done(std::nullopt);
                 return;
             }
             done(State{std::move(*value), object->string("staffName"), object->string("businessName")});
         });
}

void RemoteCodeClient::answerAllow(const Code& code, AnswerDone done) const {
    post(codePath(code, "answer"), JsonObject{{"s", code.secret}, {"allow", true}},
         [done = std::move(done)](int status, std::optional<std::string> data) {
             const auto object = okObject(status, data);
             if (auto sessionCode = object ? object->string("sessionCode") : std::nullopt) {
                 done(std::move(*sessionCode));
                 return;
             }
             done(Failure{error(status, data), status});
         });
}

void RemoteCodeClient::cancel(const Code& code) const {
    post(codePath(code, "cancel"), JsonObject{{"s", code.secret}}, [](int, std::optional<std::string>) {});
}

// Status 0 (no response) and every 5xx give the fixed busy message. Otherwise the body's "error"
// string is used, or, failing that, a message naming the status, such as HTTP 403.
std::string RemoteCodeClient::error(int status, const std::optional<std::string>& body) {
    if (status >= 500 || status == 0) return "Máy chủ đang bận, anh/chị thử lại sau ít phút.";
    if (const auto object = body ? Json::object(*body) : std::nullopt) {
        if (auto message = object->string("error")) return std::move(*message);
    }
    return "Chưa lấy được mã (HTTP " + std::to_string(status) + ").";
}

std::string RemoteCodeClient::codePath(const Code& code, const char* action) {
    return "/api/remote/app-codes/" + std::to_string(code.id) + "/" + action;
}

void RemoteCodeClient::post(const std::string& path, const JsonObject& body, HttpClient::Done done) const {
    const auto url = config_.url(path);
    if (!url) return;
    http_->post(*url, Json::data(body), std::move(done));
}

}  // namespace ondrava
