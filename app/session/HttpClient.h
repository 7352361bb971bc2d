// Role interface of the one process-wide HTTP client: post() from any thread; done runs once, on the main
// thread. Real adapter: BeastHttpClient (platform/net); fake: tests/fakes/FakeHttpClient.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ondrava {

class HttpClient {
public:
    // status: the HTTP status, or 0 when no HTTP response arrived; body: absent when there is none.
    using Done = std::function<void(int status, std::optional<std::string> body)>;
    virtual ~HttpClient() = default;

    // POST body with Content-Type application/json; 60 s per request, 15 s idle, no cookies, no retries.
    virtual void post(const std::string& url, std::string body, Done done) = 0;
};

}  // namespace ondrava
