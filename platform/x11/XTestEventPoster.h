// Posts the injector's input events to the X server through XTest without ever making its caller wait on
// that server: each call queues its work, in order, for the poster's own thread, which writes it on an X
// connection of its own and does all holding back itself, so that input still waiting can be dropped when
// control ends. Main thread only; shared by the injector and whoever wires it, and shares the main queue it
// times the end of key bursts on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "app/base/MainQueue.h"
#include "app/control/EventPoster.h"
#include "platform/x11/XTestEventWriter.h"

namespace ondrava {

class XTestEventPoster final : public EventPoster {
public:
    // Spare keycodes lent for typing are emptied again once there has been no key input for this long (and
    // the last typed character has settled on the server); the keyboard mapping is read afresh after that.
    static constexpr Duration restoreDelay = std::chrono::seconds(2);
    // How long closing waits for the queued work to reach the server. The thread never lags more than
    // XTestEventWriter::maxBacklog behind what was queued, so this is reached only when the server itself
    // stops answering.
    static constexpr Duration closeTimeout = std::chrono::seconds(5);

    // Null, with a log line, when the X display cannot be opened or lacks the XTest extension. An empty
    // name means the DISPLAY of the environment.
    static std::shared_ptr<XTestEventPoster> open(std::shared_ptr<MainQueue> queue,
                                                 const std::string& displayName = {});
    // The agent is going, and control with it: drops what still waits as releaseAll does, lets go of
    // everything down and closes the connection once that has reached the server; waits for that at most
    // closeTimeout, after which the thread finishes on its own.
    ~XTestEventPoster() override;
    XTestEventPoster(const XTestEventPoster&) = delete;
    XTestEventPoster& operator=(const XTestEventPoster&) = delete;

    // Both return at once; the server gets their events in the order of the calls. releaseAll drops every
    // event posted before it that has not been written yet, the one being written included, whatever it
    // waits for.
    void post(const InputEvent& event) override;
    void releaseAll() override;

private:
    struct ReleaseAll {};
    struct EndKeyBurst {};
    using Command = std::variant<InputEvent, ReleaseAll, EndKeyBurst>;
    struct Queued {
        Command command;
        XTestHold::Clock::time_point at;
    };
    struct Runner;

    // Shared with the thread, which outlives this object when closing takes too long.
    struct Channel {
        std::mutex lock;
        std::condition_variable wake;      // work queued, or closing
        std::condition_variable finished;  // done
        std::deque<Queued> commands;
        bool closing = false;
        bool done = false;  // the connection is closed
    };

    XTestEventPoster(std::unique_ptr<XTestEventWriter> writer, std::shared_ptr<MainQueue> queue);
    static void run(XTestEventWriter& writer, XTestHold& hold, Channel& channel);
    void push(Command command);

    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Channel> channel_ = std::make_shared<Channel>();
    std::shared_ptr<XTestHold> hold_;
    std::thread thread_;
    Timer restoreTimer_;
};

}  // namespace ondrava
