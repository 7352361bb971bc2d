/*
 * Checks Http::join, which posts a join body built from a credential, an installation id and
 * device fields to the server's agent join path. It then hands its callback a JoinOutcome: Joined
 * with the token, Retry when no answer came (status 0), or Refused with the server's message.
 */
#include "app/session/Http.h"

#include <gtest/gtest.h>

#include "fakes/FakeHttpClient.h"

namespace ondrava {
namespace {

const JsonObject device{{"platform", "mac"}};

// An address that forms no URL is refused synchronously, inside the join call, and nothing is
// posted.
TEST(HttpJoin, AnAddressThatFormsNoUrlIsRefusedBeforeJoinReturns) {
    FakeHttpClient http;
    std::optional<JoinOutcome> outcome;
    Http::join(http, *Credential::code("1234"), AgentConfig("::not a url::"), "id", device,
               [&](JoinOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, JoinOutcome{JoinOutcome::Refused{"Địa chỉ máy chủ không đúng."}});
    EXPECT_EQ(http.posted(), 0u);
}

TEST(HttpJoin, PostsTheJoinBodyAndReadsTheAnswer) {
    const std::vector<std::tuple<int, std::optional<std::string>, JoinOutcome>> cases{
        {200, R"({"agentToken":"t-1"})", JoinOutcome{JoinOutcome::Joined{"t-1"}}},
        {0, std::nullopt, JoinOutcome{JoinOutcome::Retry{"Máy chủ đang bận, đang thử lại…"}}},
        {403, R"({"message":"Không được."})", JoinOutcome{JoinOutcome::Refused{"Không được."}}},
    };
    // Each case uses a fresh fake client. The outcome stays empty until answer() runs, so the
    // callback fires only on the reply.
    for (const auto& [status, body, expected] : cases) {
        FakeHttpClient http;
        const Credential credential = *Credential::code("654321");
        std::optional<JoinOutcome> outcome;
        Http::join(http, credential, AgentConfig("http://127.0.0.1:19574/"), "id-1", device,
                   [&](JoinOutcome o) { outcome = std::move(o); });
        ASSERT_EQ(http.pending(), 1u);
        EXPECT_EQ(http.oldest().url, "http://127.0.0.1:19574/api/support/agent/join");
        EXPECT_EQ(http.oldest().body, credential.joinBody("id-1", device));
        EXPECT_FALSE(outcome);
        http.answer(status, body);
        EXPECT_EQ(outcome, expected) << status;
    }
}

}  // namespace
}  // namespace ondrava
