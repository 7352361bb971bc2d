// One support session from credential to end. Lives in a shared_ptr (its callbacks hold it weakly); every
// call and callback on the main thread, except the coordinator's binary send, which any thread may use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent_core/config/AgentConfig.h"
#include "agent_core/config/Credential.h"
#include "agent_core/config/JoinOutcome.h"
#include "agent_core/json/ServerFrame.h"
#include "app/base/MainQueue.h"
#include "app/base/PlatformTexts.h"
#include "app/session/AgentLog.h"
#include "app/session/AgentSocket.h"
#include "app/session/HttpClient.h"
#include "app/session/Machine.h"
#include "app/session/PromptAsker.h"
#include "app/session/ScreenSharePort.h"

namespace ondrava {

class SupportSession : public std::enable_shared_from_this<SupportSession> {
public:
    enum class Status { connecting, connected, retrying, ended };

    // What the session works with; every member is required, and the defaults are the application's.
    struct Services {
        std::shared_ptr<MainQueue> queue;
        std::shared_ptr<HttpClient> http;
        AgentSocketFactory makeSocket;
        std::shared_ptr<ScreenSharePort> screen;  // the only owner: its callbacks hold it weakly
        std::shared_ptr<PromptAsker> prompts;
        std::function<std::string()> installationId = Machine::installationId;
        std::function<JsonObject()> deviceInfo = Machine::deviceInfo;
        AgentLog* log = &AgentLog::shared();
        std::shared_ptr<const PlatformTexts> texts;  // required
    };

    // Becomes the owner of services.screen and gives it the session's two send functions.
    static std::shared_ptr<SupportSession> create(AgentConfig config, Credential credential, Services services);
    // Sends nothing and calls no callback.
    ~SupportSession();

    SupportSession(const SupportSession&) = delete;
    SupportSession& operator=(const SupportSession&) = delete;

    // Set before start(): every phase change with its text for the customer, then the final text once.
    std::function<void(Status, const std::string&)> onStatus;
    std::function<void(const std::string&)> onEnded;

    void start();
    // The customer ends the session; nothing once it has ended.
    void end();
    bool ended() const { return ended_; }

private:
    // The current connection, as the capture thread's binary sends see it. Written on the main thread under
    // the lock; the main thread reads it without.
    struct SocketSlot {
        std::mutex lock;
        std::shared_ptr<AgentSocket> socket;
    };

    SupportSession(AgentConfig config, Credential credential, Services services);

    void join();
    void joined(JoinOutcome outcome);
    void open();
    void opened();
    void ping();
    void pong();
    void closed(int httpStatus);
    void scheduleRetry(std::function<void(SupportSession&)> work);
    void finish(const std::string& text);
    void report(Status status, const std::string& text);
    static std::string byeText(const std::optional<std::string>& reason);
    void setSocket(std::shared_ptr<AgentSocket> socket);
    void send(std::string text);

    void handle(const ServerFrame& frame);
    void handleStaffRequest(const ServerFrame& frame);
    void askPrompt(const JsonObject& raw);

    const AgentConfig config_;
    const Credential credential_;
    Services services_;
    std::optional<std::string> token_;
    std::shared_ptr<SocketSlot> slot_ = std::make_shared<SocketSlot>();
    int attempt_ = 0;
    bool ended_ = false;
    Timer firstPing_;
    Timer pingTimer_;
    std::optional<TimePoint> pingSentAt_;
    std::optional<std::int64_t> rttMs_;
    Timer retryWork_;
    // Staff questions on screen and not yet answered, by number, each with the way to take it off the screen.
    // Panels open one over another at the screen's centre and each takes the keyboard, so beyond a few the
    // customer can neither read nor answer them: a staff member asks one question at a time, with perhaps a
    // follow-up or two before the answer. Questions beyond the limit are answered as closed at once.
    static constexpr std::size_t maxOpenPrompts = 3;
    std::map<std::uint64_t, PromptAsker::Withdraw> openPrompts_;
    std::uint64_t promptNumber_ = 0;
};

}  // namespace ondrava
