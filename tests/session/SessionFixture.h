// A SupportSession wired to fakes on a manual clock, with helpers that play the server. Test thread only.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/session/SupportSession.h"
#include "fakes/FakeAgentSocket.h"
#include "fakes/FakeHttpClient.h"
#include "fakes/FakePlatformTexts.h"
#include "fakes/FakePromptAsker.h"
#include "fakes/FakeScreenSharePort.h"
#include "fakes/ManualQueue.h"

namespace ondrava::test {

using Status = SupportSession::Status;

inline const char* const apiBase = "https://support.test/base";
inline const char* const installation = "0b8c6a1e-5a52-4d8e-9d7e-3f1f2b8b9a10";

inline JsonObject fixedDeviceInfo() { return JsonObject{{"platform", "mac"}, {"hostname", "may-test"}}; }

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override { session = make(AgentConfig(apiBase), *Credential::code("123 456")); }

    std::shared_ptr<SupportSession> make(AgentConfig config, Credential credential) {
        auto fake = std::make_unique<FakeScreenSharePort>();
        screen = fake.get();
        SupportSession::Services services;
        services.queue = queue;
        services.http = http;
        services.makeSocket = sockets.factory();
        services.screen = std::move(fake);
        services.prompts = prompts;
        services.installationId = [] { return std::string(installation); };
        services.deviceInfo = fixedDeviceInfo;
        services.log = &log;
        services.texts = std::make_shared<FakePlatformTexts>();
        auto made = SupportSession::create(std::move(config), std::move(credential), std::move(services));
        made->onStatus = [this](Status status, const std::string& text) { statuses.emplace_back(status, text); };
        made->onEnded = [this](const std::string& text) { endings.push_back(text); };
        return made;
    }

    // Starts the session and lets the server accept the join with token "tok-1".
    void startJoined() {
        session->start();
        ASSERT_TRUE(http->answer(200, R"({"agentToken":"tok-1"})"));
    }
    // Starts, joins and opens the socket; returns the open socket.
    FakeAgentSocket& connect() {
        startJoined();
        FakeAgentSocket& socket = sockets.last();
        socket.open();
        return socket;
    }
    // The server drops the connection with status; the socket's close report runs.
    void drop(FakeAgentSocket& socket, int status) {
        socket.drop(status);
        queue->runPending();
    }
    // Log texts without their "HH:mm:ss  " stamps.
    std::vector<std::string> logTexts() const {
        std::vector<std::string> texts;
        const std::string all = log.allLines();
        std::size_t start = 0;
        while (start < all.size()) {
            auto end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            texts.push_back(all.substr(start + 10, end - start - 10));
            start = end + 1;
        }
        return texts;
    }
    std::pair<Status, std::string> lastStatus() const { return statuses.back(); }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    std::shared_ptr<FakePromptAsker> prompts = std::make_shared<FakePromptAsker>();
    FakeSocketFactory sockets{*queue};
    AgentLog log;
    FakeScreenSharePort* screen = nullptr;
    std::vector<std::pair<Status, std::string>> statuses;
    std::vector<std::string> endings;
    std::shared_ptr<SupportSession> session;
};

}  // namespace ondrava::test
