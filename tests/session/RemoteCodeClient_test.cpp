/*
 * Checks the client for remote-access codes. create asks the server for a code for this
 * installation, state polls whether the code was claimed, answerAllow accepts it and returns a
 * session code, and cancel withdraws it. Every request goes through a shared fake HTTP client that
 * records it and lets the test answer the oldest one. The code's secret travels in the body, not
 * the URL. A temporary settings home keeps the installation id each test sends out of real
 * settings.
 */
#include "app/ui/RemoteCodeClient.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "agent_core/json/Json.h"
#include "app/session/Machine.h"
#include "fakes/FakeHttpClient.h"

namespace ondrava {
namespace {

using Code = RemoteCodeClient::Code;
using State = RemoteCodeClient::State;
using Failure = RemoteCodeClient::Failure;

// The message expected for the server errors tested here (502, 503) and for no answer at all,
// whatever the body says.
const char* const busy = "Máy chủ đang bận, anh/chị thử lại sau ít phút.";

class RemoteCodes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.path());
    }

    // Each helper starts one request, answers it with the given status and body, and returns what
    // the callback got. If no request was pending or the callback did not run during answer(), the
    // test fails and a default Failure or nullopt comes back.
    std::variant<Code, Failure> create(int status, std::optional<std::string> body) {
        std::optional<std::variant<Code, Failure>> result;
        client.create([&](std::variant<Code, Failure> r) { result = std::move(r); });
        EXPECT_TRUE(http->answer(status, std::move(body)));
        EXPECT_TRUE(result);
        return result.value_or(Failure{});
    }
    std::optional<State> state(int status, std::optional<std::string> body) {
        std::optional<std::optional<State>> result;
        client.state(code, [&](std::optional<State> r) { result = std::move(r); });
        EXPECT_TRUE(http->answer(status, std::move(body)));
        EXPECT_TRUE(result);
        return result.value_or(std::nullopt);
    }
    std::variant<std::string, Failure> answer(int status, std::optional<std::string> body) {
        std::optional<std::variant<std::string, Failure>> result;
        client.answerAllow(code, [&](std::variant<std::string, Failure> r) { result = std::move(r); });
        EXPECT_TRUE(http->answer(status, std::move(body)));
        EXPECT_TRUE(result);
        return result.value_or(Failure{});
    }

    QTemporaryDir home_;
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    // The last argument is appended to the computer name in deviceLabel after " · ".
    RemoteCodeClient client{AgentConfig("https://support.test/"), http, "Hệ Thử"};
    // The id 42 appears in request paths, "s3cret" in bodies, and 600 matches the default life a
    // created code gets.
    const Code code{42, "482 913", "s3cret", 600};
};

TEST_F(RemoteCodes, CreatePostsTheInstallationAndTheComputersName) {
    client.create([](auto) {});
    ASSERT_EQ(http->pending(), 1u);
    EXPECT_EQ(http->oldest().url, "https://support.test/api/remote/app-codes");
    const auto body = Json::object(http->oldest().body);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, (JsonObject{{"installId", Machine::installationId()},
                                 {"deviceLabel", Machine::computerName() + " · Hệ Thử"}}));
}

// Success needs status 200 with a numeric id and string code and secret. expiresInSec falls back
// to 600 when missing or not a number. Other failures use a string "error" field as the message if
// present, else a generic one naming the status; even 201 fails.
TEST_F(RemoteCodes, CreateReadsTheCodeOrExplainsTheFailure) {
    const std::vector<std::tuple<int, std::optional<std::string>, std::variant<Code, Failure>>> cases{
        {200, R"({"id":7,"code":"123 456","secret":"k","expiresInSec":300})", Code{7, "123 456", "k", 300}},
        {200, R"({"id":7,"code":"123456","secret":"k"})", Code{7, "123456", "k", 600}},
        {200, R"({"id":7,"code":"123456","secret":"k","expiresInSec":"300"})", Code{7, "123456", "k", 600}},
        {200, R"({"id":7,"code":"123456"})", Failure{"Chưa lấy được mã (HTTP 200).", 200}},
        {200, R"({"id":"7","code":"123456","secret":"k"})", Failure{"Chưa lấy được mã (HTTP 200).", 200}},
        {200, "not json", Failure{"Chưa lấy được mã (HTTP 200).", 200}},
        {201, R"({"id":7,"code":"123456","secret":"k"})", Failure{"Chưa lấy được mã (HTTP 201).", 201}},
        {429, R"({"error":"Thử lại sau 1 phút."})", Failure{"Thử lại sau 1 phút.", 429}},
        {429, R"({"error":5,"message":"x"})", Failure{"Chưa lấy được mã (HTTP 429).", 429}},
        {400, std::nullopt, Failure{"Chưa lấy được mã (HTTP 400).", 400}},
        {503, R"({"error":"down"})", Failure{busy, 503}},
        {0, std::nullopt, Failure{busy, 0}},
    };
    for (const auto& [status, body, expected] : cases) {
        EXPECT_EQ(create(status, body), expected) << status << " " << body.value_or("(none)");
    }
}

// answer(0) clears the request that was inspected, so each later helper call answers its own
// request.
TEST_F(RemoteCodes, StateSendsTheSecretInTheBodyAndReadsTheStatus) {
    client.state(code, [](auto) {});
    ASSERT_EQ(http->pending(), 1u);
    EXPECT_EQ(http->oldest().url, "https://support.test/api/remote/app-codes/42/state");
    EXPECT_EQ(http->oldest().body, R"({"s":"s3cret"})");
    http->answer(0);

    // A 200 needs a string status, and names are kept only when they are strings. Any 404 means
    // expired whatever the body says. Other statuses, bad bodies and no answer give nullopt.
    const std::vector<std::tuple<int, std::optional<std::string>, std::optional<State>>> cases{
        {200, R"({"status":"pending"})", State{"pending", std::nullopt, std::nullopt}},
        {200, R"({"status":"claimed","staffName":"Hà","businessName":"Quellin"})", State{"claimed", "Hà", "Quellin"}},
        {200, R"({"status":"claimed","staffName":3,"businessName":null})", State{"claimed", std::nullopt, std::nullopt}},
        {404, std::nullopt, State{"expired", std::nullopt, std::nullopt}},
        {404, R"({"status":"claimed","staffName":"Hà"})", State{"expired", std::nullopt, std::nullopt}},
        {200, R"({"status":1})", std::nullopt},
        {200, "[]", std::nullopt},
        {500, R"({"status":"claimed"})", std::nullopt},
        {0, std::nullopt, std::nullopt},
    };
    for (const auto& [status, body, expected] : cases) {
        EXPECT_EQ(state(status, body), expected) << status << " " << body.value_or("(none)");
    }
}

// The session code comes back exactly as sent, spaces included, and a non-string value is a
// failure.
TEST_F(RemoteCodes, AnswerAllowGivesTheSessionCode) {
    client.answerAllow(code, [](auto) {});
    ASSERT_EQ(http->pending(), 1u);
    EXPECT_EQ(http->oldest().url, "https://support.test/api/remote/app-codes/42/answer");
    EXPECT_EQ(http->oldest().body, R"({"allow":true,"s":"s3cret"})");
    http->answer(0);

    const std::vector<std::tuple<int, std::optional<std::string>, std::variant<std::string, Failure>>> cases{
        {200, R"({"sessionCode":" 0042 "})", std::string(" 0042 ")},
        {200, R"({"sessionCode":42})", Failure{"Chưa lấy được mã (HTTP 200).", 200}},
        {409, R"({"error":"Mã đã bị huỷ."})", Failure{"Mã đã bị huỷ.", 409}},
        {502, std::nullopt, Failure{busy, 502}},
    };
    for (const auto& [status, body, expected] : cases) {
        EXPECT_EQ(answer(status, body), expected) << status << " " << body.value_or("(none)");
    }
}

// No callback is taken. answer() returning true shows the request was pending, and a 500 still
// completes it.
TEST_F(RemoteCodes, CancelPostsAndIgnoresTheAnswer) {
    client.cancel(code);
    ASSERT_EQ(http->pending(), 1u);
    EXPECT_EQ(http->oldest().url, "https://support.test/api/remote/app-codes/42/cancel");
    EXPECT_EQ(http->oldest().body, R"({"s":"s3cret"})");
    EXPECT_TRUE(http->answer(500));
}

// With no usable URL, all four calls send nothing and never call back. Http::join, by contrast,
// reports a refusal at once.
TEST_F(RemoteCodes, AnAddressThatFormsNoUrlSendsNothingAndNeverAnswers) {
    RemoteCodeClient broken(AgentConfig("::no url::"), http, "Hệ Thử");
    int calls = 0;
    broken.create([&](auto) { ++calls; });
    broken.state(code, [&](auto) { ++calls; });
    broken.answerAllow(code, [&](auto) { ++calls; });
    broken.cancel(code);
    EXPECT_EQ(http->posted(), 0u);
    EXPECT_EQ(calls, 0);
}

// The reply still reaches the callback after the client that asked is destroyed, so handling a
// reply does not need the client object.
TEST_F(RemoteCodes, AnswersStillArriveAfterTheClientIsGone) {
    std::optional<std::optional<State>> result;
    {
        RemoteCodeClient shortLived(AgentConfig("https://support.test"), http, "Hệ Thử");
        shortLived.state(code, [&](std::optional<State> r) { result = std::move(r); });
    }
    http->answer(404);
    EXPECT_EQ(result, std::optional<std::optional<State>>(State{"expired", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace ondrava
