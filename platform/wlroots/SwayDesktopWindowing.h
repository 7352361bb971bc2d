// DesktopWindowing for our Xwayland windows on sway: everything an X window manager would do goes to the X
// adapter it wraps, and placement goes to sway's IPC socket, because sway centres new floating Xwayland
// windows on the focused output whatever position they ask for. Main thread only; the Qt windows it is
// given must outlive its requests or be destroyed through Qt (it holds them by QPointer).
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QRect>

#include "app/windowing/DesktopWindowing.h"

class QLocalSocket;

namespace ondrava {

class SwayDesktopWindowing : public QObject, public DesktopWindowing {
public:
    // How long a window that sway has not mapped yet keeps being asked for.
    static constexpr std::chrono::seconds placeDeadline{10};

    // socketPath: sway's IPC socket (SWAYSOCK). The socket is reached without waiting; while it cannot be,
    // windows stay where sway puts them, with one log line.
    SwayDesktopWindowing(std::shared_ptr<DesktopWindowing> x11, std::string socketPath);
    ~SwayDesktopWindowing() override;

    bool compositing() override;
    void showOnAllDesktops(QWindow& window) override;
    void shapeTo(QWindow& window, const QRegion& region) override;
    void unshape(QWindow& window) override;
    void keepPlaced(QWindow& window, const QRect& frame) override;
    bool bypassingWindowsLetInputThrough() override;
    void letInputThrough(QWindow& window) override;
    bool mayShowInputThroughWindows() override;

    // The command that floats the X window, keeps it on every workspace and gives it frame (sway's layout).
    static std::string placeCommand(unsigned long xWindow, const QRect& frame);
    // A RUN_COMMAND message of sway's IPC carrying `command`.
    static QByteArray runCommandMessage(const std::string& command);
    // Whether a RUN_COMMAND reply's JSON says every command in it succeeded.
    static bool replySucceeded(const QByteArray& json);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Placement {
        QPointer<QWindow> window;
        QRect frame;
        std::chrono::steady_clock::time_point deadline;
    };

    void send(const Placement& placement);
    void readReplies();
    void connectSocket();

    std::shared_ptr<DesktopWindowing> x11_;
    std::string socketPath_;
    QLocalSocket* socket_ = nullptr;
    QByteArray incoming_;
    std::deque<Placement> awaitingReply_;
    bool loggedFailure_ = false;
    bool loggedHidden_ = false;
};

}  // namespace ondrava
