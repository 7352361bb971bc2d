// HttpClient over Boost.Beast on the network thread. post() from any thread; done runs once, on the main
// thread, through the MainQueue. One connection per request, nothing kept between requests (no cookies,
// no cache, nothing on disk); https verifies the certificate and the host name against the system store.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "app/base/MainQueue.h"
#include "app/session/HttpClient.h"
#include "platform/net/NetworkThread.h"

namespace ondrava {

class BeastHttpClient : public HttpClient {
public:
    struct Limits {
        std::chrono::milliseconds total{std::chrono::seconds(60)};  // whole request, from post() on
        std::chrono::milliseconds idle{std::chrono::seconds(15)};   // without any progress
        std::size_t maxResponseBodyBytes = 4 * 1024 * 1024;          // larger answers count as failures
    };

    BeastHttpClient(std::shared_ptr<NetworkThread> network, std::shared_ptr<MainQueue> mainQueue);
    // Tests shorten the time-outs; the application uses the defaults.
    BeastHttpClient(std::shared_ptr<NetworkThread> network, std::shared_ptr<MainQueue> mainQueue, Limits limits);

    // status 0 and no body for every transport failure (no connection, time-out, TLS refusal, an answer
    // over the size limit, a URL that is not http or https); otherwise the status and the body as received.
    void post(const std::string& url, std::string body, Done done) override;

private:
    std::shared_ptr<NetworkThread> network_;
    std::shared_ptr<MainQueue> mainQueue_;
    Limits limits_;
};

}  // namespace ondrava
