/*
 * Holds posted requests in a deque until the test answers one, from either end; posted_ keeps
 * counting after answers.
 */
#include "fakes/FakeHttpClient.h"

namespace ondrava {

void FakeHttpClient::post(const std::string& url, std::string body, Done done) {
    pending_.push_back({url, std::move(body), std::move(done)});
    ++posted_;
}

bool FakeHttpClient::answer(int status, std::optional<std::string> body) {
    if (pending_.empty()) return false;
    // The request leaves the queue before its callback runs, so a callback that posts again is
    // queued behind.
    Request request = std::move(pending_.front());
    pending_.pop_front();
    request.done(status, std::move(body));
    return true;
}

bool FakeHttpClient::answerNewest(int status, std::optional<std::string> body) {
    if (pending_.empty()) return false;
    Request request = std::move(pending_.back());
    pending_.pop_back();
    request.done(status, std::move(body));
    return true;
}

}  // namespace ondrava
