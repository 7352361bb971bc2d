// The agent's own virtual pointer and keyboard on a wlroots compositor, on a Wayland connection of their own,
// and what they are told. Made on any thread, then used on one thread at a time (the poster's); owns the
// connection and both devices.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/wlroots/WlrInputStep.h"

struct wl_display;

namespace ondrava {

class WlrVirtualDevices {
public:
    // The compositor drops the events of a device younger than about this.
    static constexpr std::chrono::milliseconds settleTime{100};

    // Null, with a log line, when the compositor cannot be reached, lacks a seat or either protocol, or
    // refuses the keymap. An empty name means the WAYLAND_DISPLAY of the environment.
    static std::unique_ptr<WlrVirtualDevices> open(const std::string& displayName, const std::string& keymap);
    // Destroys the devices and closes the connection; whatever they still hold is the caller's to let go of
    // first.
    ~WlrVirtualDevices();
    WlrVirtualDevices(const WlrVirtualDevices&) = delete;
    WlrVirtualDevices& operator=(const WlrVirtualDevices&) = delete;

    // Sends in order, nothing once the connection is lost; waits on the compositor only when the steps
    // change the keymap, until it has taken the new one.
    void send(const std::vector<WlrInputStep>& steps);
    // Waits until the compositor has handled everything sent so far.
    void sync();
    // When the devices are old enough for their first event.
    std::chrono::steady_clock::time_point readyAt() const { return readyAt_; }

private:
    struct Globals;
    struct Send;

    WlrVirtualDevices(wl_display* display, std::unique_ptr<Globals> globals);
    bool uploadKeymap(const std::string& keymap);
    void flush();
    void lose();

    wl_display* display_;
    std::unique_ptr<Globals> globals_;
    std::chrono::steady_clock::time_point readyAt_;
    bool lost_ = false;
};

}  // namespace ondrava
