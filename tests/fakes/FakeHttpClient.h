// HttpClient that records each request and answers only when the test says so. Test thread only.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "app/session/HttpClient.h"

namespace ondrava {

class FakeHttpClient : public HttpClient {
public:
    struct Request {
        std::string url;
        std::string body;
        Done done;
    };

    void post(const std::string& url, std::string body, Done done) override;

    // Requests not answered yet, oldest first.
    std::size_t pending() const { return pending_.size(); }
    const Request& oldest() const { return pending_.front(); }
    // Answers the oldest pending request; false when none is pending.
    bool answer(int status, std::optional<std::string> body = std::nullopt);
    // Answers the newest pending request first, as a server may; false when none is pending.
    bool answerNewest(int status, std::optional<std::string> body = std::nullopt);
    // Every request ever posted, answered or not (without their callbacks).
    std::size_t posted() const { return posted_; }

private:
    std::deque<Request> pending_;
    std::size_t posted_ = 0;
};

}  // namespace ondrava
