// One support session composed as the application composes it (Qt main queue, network thread, Beast HTTP
// client and WebSocket) with test-chosen limits and a recording screen port. Test (main) thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/base/QtMainQueue.h"
#include "app/session/AgentLog.h"
#include "app/session/SupportSession.h"
#include "fakes/FakePlatformTexts.h"
#include "fakes/FakePromptAsker.h"
#include "fakes/FakeScreenSharePort.h"
#include "platform/net/BeastAgentSocket.h"
#include "platform/net/BeastHttpClient.h"
#include "platform/net/NetworkThread.h"
#include "support/MainThreadWatchdog.h"

namespace ondrava::test {

// The status texts the session shows on its way to a connection.
inline const std::string connectingText = "Đang kết nối tới máy chủ hỗ trợ…";
inline const std::string connectedText = "Đã kết nối. Máy này đang trong phiên hỗ trợ.";
inline const std::string retryOneSecond = "Đang thử kết nối lại sau 1 giây…";

// Creates the Qt application object when there is none yet; true.
bool ensureQtApplication();

class SessionUnderTest {
public:
    using Status = SupportSession::Status;
    struct Reported {
        Status status;
        std::string text;
        TimePoint at;
    };
    struct Limits {
        BeastHttpClient::Limits http;
        WebSocketLimits socket;
    };

    // Creates the Qt application object when there is none yet.
    SessionUnderTest(const std::string& apiBase, Credential credential, Limits limits = {});
    // Ends the session and waits until every socket has let go of the network thread.
    ~SessionUnderTest();
    SessionUnderTest(const SessionUnderTest&) = delete;
    SessionUnderTest& operator=(const SessionUnderTest&) = delete;

    void start() { session->start(); }
    // Runs the Qt loop until the condition holds or the timeout passes.
    bool until(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
    int count(Status status) const;
    bool connectedTimes(int times, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
        return until([&] { return count(Status::connected) >= times; }, timeout);
    }
    // The status texts in order, without times.
    std::vector<std::pair<Status, std::string>> statusTexts() const;
    // The types of the messages the session handed to the screen port, in order.
    std::vector<std::string> handledTypes() const;

private:
    // First: the Qt application must exist before the queue's timers are made.
    bool qtReady_;

public:
    std::shared_ptr<QtMainQueue> queue = std::make_shared<QtMainQueue>();
    std::shared_ptr<NetworkThread> network = std::make_shared<NetworkThread>();
    std::shared_ptr<BeastHttpClient> http;  // the session's, with the test's limits
    AgentLog log;
    FakeScreenSharePort* screen = nullptr;
    std::vector<Reported> statuses;
    std::vector<std::string> endings;
    std::shared_ptr<SupportSession> session;
    MainThreadWatchdog watchdog{*queue};
};

}  // namespace ondrava::test
