// Posts the injector's input events to a wlroots compositor through a virtual pointer and keyboard of the
// agent's own without ever making its caller wait on the compositor: each call queues its work, in order,
// for the poster's own thread, which sends it on a Wayland connection of its own and does all waiting
// itself, so that input still waiting can be dropped when control ends. Main thread only, but for
// setOutputs; shared by the injector and whoever wires it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "agent_core/control/DisplayRect.h"
#include "app/control/EventPoster.h"
#include "platform/wayland/WaylandOutput.h"

namespace ondrava {

class WlrInputTranslator;
class WlrVirtualDevices;

class WlrVirtualInputPoster final : public EventPoster {
public:
    // How long closing waits for the queued work to reach the compositor; reached only when the compositor
    // itself stops answering.
    static constexpr std::chrono::seconds closeTimeout{5};
    // Text that has waited longer than this to be typed is dropped, so that a flood of typing cannot keep
    // the desktop busy, or later input waiting, for long.
    static constexpr std::chrono::seconds maxBacklog{2};

    // Null, with a log line, when the compositor cannot be reached or lacks the virtual pointer or keyboard.
    // An empty name means the WAYLAND_DISPLAY of the environment. Waits on the compositor once, here.
    static std::shared_ptr<WlrVirtualInputPoster> open(const std::string& displayName = {});
    // The agent is going, and control with it: drops what still waits as releaseAll does, lets go of
    // everything down and closes the connection once that has reached the compositor; waits for that at
    // most closeTimeout, after which the thread finishes on its own.
    ~WlrVirtualInputPoster() override;
    WlrVirtualInputPoster(const WlrVirtualInputPoster&) = delete;
    WlrVirtualInputPoster& operator=(const WlrVirtualInputPoster&) = delete;

    // Both return at once; the compositor gets their events in the order of the calls. releaseAll drops
    // every event posted before it that has not been sent yet, also one waiting for the devices to settle.
    void post(const InputEvent& event) override;
    void releaseAll() override;
    // Any thread: the compositor's outputs, in whose logical layout pointer positions are taken from the
    // events posted after this call on. Until the first call the pointer does not move.
    void setOutputs(const std::vector<WaylandOutput>& outputs);
    // The bounding box of the outputs' logical layout, which absolute motion spans.
    static DisplayRect layoutBox(const std::vector<WaylandOutput>& outputs);

private:
    struct ReleaseAll {};
    using Command = std::variant<InputEvent, ReleaseAll, DisplayRect>;
    struct Queued {
        Command command;
        std::chrono::steady_clock::time_point at;
    };

    // Shared with the thread, which outlives this object when closing takes too long.
    struct Channel {
        std::mutex lock;
        std::condition_variable wake;      // work queued, dropped, or closing
        std::condition_variable finished;  // done
        std::deque<Queued> commands;
        std::uint64_t drops = 0;  // releaseAll calls so far
        bool closing = false;
        bool done = false;  // the connection is closed
    };

    WlrVirtualInputPoster(std::unique_ptr<WlrVirtualDevices> devices, std::unique_ptr<WlrInputTranslator> translator);
    static bool isLateText(const Command& command, std::chrono::steady_clock::time_point queuedAt);
    static void run(WlrVirtualDevices& devices, WlrInputTranslator& translator, Channel& channel);
    void push(Command command);

    std::shared_ptr<Channel> channel_ = std::make_shared<Channel>();
    std::thread thread_;
};

}  // namespace ondrava
