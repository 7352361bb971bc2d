// The application's delegate: builds the menu, creates and shows the one main window, turns invite links
// into sessions (parking one until the window exists) and ends a running session when the application
// quits. Main thread only; created by the entry point and kept for the life of the process.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/session/AgentLog.h"
#include "app/ui/MainWindow.h"

class QMenuBar;

namespace ondrava {

class AppDelegate {
public:
    using WindowFactory = std::function<std::shared_ptr<MainWindow>()>;

    // quit: what "Thoát Ondrava" and closing the main window do (the application's own quit).
    AppDelegate(WindowFactory makeWindow, std::function<void()> quit, AgentLog* log = &AgentLog::shared());

    void applicationDidFinishLaunching();
    // The links the desktop asks the application to open, in order; only the first counts.
    void open(const std::vector<std::string>& urls);
    void applicationWillTerminate();

    // Absent until launch has finished.
    MainWindow* window() const { return window_.get(); }
    const std::optional<std::string>& pendingURL() const { return pendingURL_; }

private:
    void handle(const std::string& url);
    QMenuBar* buildMenu();

    WindowFactory makeWindow_;
    std::function<void()> quit_;
    AgentLog* log_;
    std::shared_ptr<MainWindow> window_;
    std::optional<std::string> pendingURL_;
};

}  // namespace ondrava
