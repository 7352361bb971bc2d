// Whether the agent has the keyboard, on sway: Xwayland keeps its X input focus on our window after sway has
// given the keyboard to a Wayland window, so the toolkit goes on calling us active; sway's own focus events
// say which window has it. Main thread only; shared by the runtime and every session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QObject>

#include "app/control/ActiveApplication.h"

class QLocalSocket;

namespace ondrava {

class SwayActiveApplication : public QObject, public ActiveApplication {
public:
    // socketPath: sway's IPC socket (SWAYSOCK). Until sway has reported a focus change (or while it cannot be
    // reached), the toolkit's answer stands.
    SwayActiveApplication(std::shared_ptr<const ActiveApplication> toolkit, std::string socketPath);
    ~SwayActiveApplication() override;

    bool isActive() const override;

    // A SUBSCRIBE message of sway's IPC for window events.
    static QByteArray subscribeMessage();
    // Whether a window event moves the keyboard, and if so whether to a window of process `pid`.
    static std::optional<bool> focusedProcess(const QByteArray& eventJson, qint64 pid);
    // Whether the focused node of a GET_TREE reply is a window of process `pid`; absent when none is focused.
    static std::optional<bool> focusedInTree(const QByteArray& treeJson, qint64 pid);

private:
    static QByteArray message(std::uint32_t type, const QByteArray& payload);
    void readEvents();

    std::shared_ptr<const ActiveApplication> toolkit_;
    QLocalSocket* socket_;
    QByteArray incoming_;
    std::optional<bool> ours_;
};

}  // namespace ondrava
