// Controller of the application's one window: joins by typed code, invite or support code, shows the
// session's status, the permissions and the log, and owns the running session. Main thread only; lives in a
// shared_ptr (every callback it hands out holds it weakly) and owns its view.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <QString>

#include "agent_core/config/AgentConfig.h"
#include "agent_core/config/Credential.h"
#include "app/base/MainQueue.h"
#include "app/base/Permissions.h"
#include "app/base/PlatformTexts.h"
#include "app/base/SystemNotice.h"
#include "app/session/AgentLog.h"
#include "app/session/HttpClient.h"
#include "app/session/SupportSession.h"
#include "app/ui/RemoteCodeClient.h"

class QMessageBox;

namespace ondrava {

class MainWindowView;

class MainWindow : public std::enable_shared_from_this<MainWindow> {
public:
    using SessionFactory = std::function<std::shared_ptr<SupportSession>(AgentConfig, Credential)>;

    // What the window works with; every member is required, and the defaults are the application's.
    struct Services {
        std::shared_ptr<MainQueue> queue;
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<Permissions> permissions;
        std::shared_ptr<const PlatformTexts> texts;
        // What the system is about to ask the customer, shown as the status's detail; optional.
        std::shared_ptr<SystemNotice> notice;
        SessionFactory makeSession;
        // The configured API base (SUPPORT_API_BASE), read afresh for every session and support code.
        std::function<std::optional<std::string>()> apiBaseSetting = environmentApiBase;
        AgentLog* log = &AgentLog::shared();
    };

    // Builds the window and its controls and starts showing the log; does not show the window.
    static std::shared_ptr<MainWindow> create(Services services);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Runs after the customer closed the window and its session was ended: the application quits.
    std::function<void()> onClosed;

    void show();
    // Shows the window again in front of the customer's other windows, below the agent's floating ones.
    void bringToFront();
    // Starts a session with credential, unless one is running.
    void begin(const Credential& credential);
    // Forgets the shown support code; with cancel, withdraws it at the server too.
    void stopMyCode(bool cancel);

    // The customer's actions.
    void connectPressed();
    void getCodePressed();
    void endPressed();
    void copyLog();
    void openScreenSettings();
    void openAxSettings();
    void windowWillClose();

    // The window's session while one runs.
    const std::shared_ptr<SupportSession>& session() const { return session_; }
    // The support code shown to the customer, if any.
    const std::optional<RemoteCodeClient::Code>& myCodeInfo() const { return myCodeInfo_; }
    MainWindowView& view() { return *view_; }
    // The help shown by the last "Mở cài đặt", or null.
    QMessageBox* help() const { return help_.get(); }

    static std::optional<std::string> environmentApiBase();

private:
    explicit MainWindow(Services services);
    void connectControls();
    void refreshPermissions();
    void append(const std::string& line);
    void showHelp(const PlatformTexts::Help& help);
    void sessionStatus(SupportSession::Status status, const std::string& text);
    void sessionEnded(const SupportSession* ended);
    void setIdleControls();
    void codeCreated(std::variant<RemoteCodeClient::Code, RemoteCodeClient::Failure> result);
    void pollCode();
    void codeState(std::int64_t polledId, std::optional<RemoteCodeClient::State> state);
    void codeAnswered(std::int64_t answeredId, std::variant<std::string, RemoteCodeClient::Failure> result);
    void setStatus(const QString& title, const QString& detail);

    Services services_;
    std::unique_ptr<MainWindowView> view_;
    std::shared_ptr<SupportSession> session_;
    std::shared_ptr<RemoteCodeClient> codes_;
    std::optional<RemoteCodeClient::Code> myCodeInfo_;
    Timer codePoll_;
    Timer permTimer_;
    // Only the answer to the latest code request counts.
    std::uint64_t codeRequest_ = 0;
    // The shown code whose "claimed" is being answered; a second "claimed" for it is not answered again.
    std::optional<std::int64_t> answering_;
    std::shared_ptr<void> permissionsNeeded_;
    std::unique_ptr<QMessageBox> help_;
};

}  // namespace ondrava
