// The application's composition root: the platform services every session uses, made once, and the
// sessions built on them. Main thread only; create it after the QApplication and destroy it before. It is
// the one owner of the network thread and the main queue that everything else holds, and ends every
// session it made that is still running before it goes.
#pragma once

#include <memory>
#include <vector>

#include "agent/DesktopChoice.h"
#include "agent/PlatformServices.h"
#include "agent_core/config/AgentConfig.h"
#include "agent_core/config/Credential.h"
#include "app/base/MainQueue.h"
#include "app/base/Permissions.h"
#include "app/base/PlatformTexts.h"
#include "app/session/HttpClient.h"
#include "app/session/SupportSession.h"

namespace ondrava {

class NetworkThread;
class QtMainQueue;
class CaptureThread;
class ImageEncoder;
class DesktopWindowing;
class PromptAsker;
class ActiveApplication;

class AgentRuntime {
public:
    // Null, with one log line, when the application's windows have no X display or the desktop's adapters
    // cannot be opened.
    static std::unique_ptr<AgentRuntime> create(DesktopKind kind = DesktopKind::x11);
    ~AgentRuntime();
    AgentRuntime(const AgentRuntime&) = delete;
    AgentRuntime& operator=(const AgentRuntime&) = delete;

    // The Qt main queue.
    std::shared_ptr<MainQueue> queue() const;
    // The HTTP client of the joins and of support codes.
    std::shared_ptr<HttpClient> http() const;
    std::shared_ptr<Permissions> permissions() const;
    std::shared_ptr<const PlatformTexts> texts() const;
    std::shared_ptr<SystemNotice> notice() const;

    // A session with the real screen share coordinator and platform adapters, not yet started.
    std::shared_ptr<SupportSession> makeSession(AgentConfig config, Credential credential);

    // How long destruction waits for the sessions' connections to finish closing.
    static constexpr Duration closeWait = std::chrono::seconds(5);

private:
    AgentRuntime() = default;

    // Declared in the order they are needed: the network thread and the main queue first, so they go last.
    std::shared_ptr<NetworkThread> network_;
    std::shared_ptr<QtMainQueue> queue_;
    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<CaptureThread> captureQueue_;
    std::shared_ptr<ImageEncoder> encoder_;
    std::shared_ptr<DesktopWindowing> desktop_;
    std::shared_ptr<PromptAsker> prompts_;
    std::shared_ptr<const ActiveApplication> activeApplication_;
    PlatformServices platform_;
    std::vector<std::weak_ptr<SupportSession>> sessions_;
};

}  // namespace ondrava
