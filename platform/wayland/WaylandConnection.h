// A client connection to the Wayland compositor, with a thread of its own that dispatches its events.
// Every Wayland object made on it lives on that thread: make, use and destroy them in work given to post()
// or call(). open(), post(), call(), advertises(), outputs(), lost() and the listeners are safe on any
// thread; the methods marked "connection thread" only there. Shared by whoever uses the compositor (capture,
// input); the last owner may let go on any thread, the connection thread included.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/wayland/WaylandOutput.h"

struct wl_display;
struct wl_interface;
struct wl_output;
struct wl_seat;
struct wl_shm;

namespace ondrava {

class WaylandConnection {
public:
    // displayName empty: WAYLAND_DISPLAY of the environment (a name in XDG_RUNTIME_DIR or an absolute path).
    // The globals and the outputs (with their xdg-output names and layout) are known when it returns.
    // The error is a line for the log.
    static std::variant<std::shared_ptr<WaylandConnection>, std::string> open(const std::string& displayName = {});
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    // Whether the compositor advertises a global of this interface ("zwlr_screencopy_manager_v1").
    bool advertises(std::string_view interface) const;
    // The outputs whose description is complete, in the order the compositor announced them.
    std::vector<WaylandOutput> outputs() const;
    // The compositor closed the connection or broke it; nothing more will come from it.
    bool lost() const;

    // Runs task on the connection thread after the tasks posted before it. Tasks still run after the
    // connection is lost (their requests go nowhere), so that what they own is let go there.
    void post(std::function<void()> task);
    // post() and wait until the task has run; false when it did not run within `timeout`.
    bool call(std::function<void()> task, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Runs on the connection thread, once, when the connection is lost (soon when it already is), and each time
    // the outputs change. Returns a handle for forget(); forget() from the connection thread, or anywhere as long
    // as the callback may still run once after it.
    std::uint64_t whenLost(std::function<void()> callback);
    std::uint64_t whenOutputsChange(std::function<void()> callback);
    void forget(std::uint64_t handle);

    // Connection thread.
    bool isCurrent() const;
    wl_display* display() const;
    // Binds the global of `interface` at the highest version both sides know, at most maxVersion; null when
    // it is not advertised. Each call makes a new proxy, which the caller destroys.
    void* bind(const wl_interface& interface, std::uint32_t maxVersion);
    wl_shm* shm() const;    // null when absent
    wl_seat* seat() const;  // the first seat, or null
    wl_output* output(std::uint32_t id) const;  // null when that output is gone

    struct State;

private:
    explicit WaylandConnection(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace ondrava
