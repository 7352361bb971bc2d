/*
 * Connects to a Wayland compositor, binds outputs, xdg-output, shm and seat from the registry, and
 * runs a thread that dispatches events and runs posted tasks. The State is shared by the handle
 * and the thread lambda. Output entries collect wl_output and xdg-output events on that thread.
 * Each "done" event calls publishOutputs, which copies the complete entries into a locked snapshot
 * and tells listeners when the snapshot changed. The first flush, read or dispatch failure marks
 * the connection lost; the loop then only waits for tasks. Destroying the handle sets stopping,
 * and the thread returns after the last task.
 */
#include "platform/wayland/WaylandConnection.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <wayland-client.h>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace ondrava {
namespace {

// A registry global, kept in State::globals so that advertises() and bind() can look it up from
// any thread under the lock.
struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

}  // namespace

// Each entry is heap allocated because its address is the listener data for both of its proxies,
// and it has to stay stable while the vector grows.
struct OutputEntry {
    WaylandConnection::State* state = nullptr;
    WaylandOutput info;
    wl_output* output = nullptr;
    std::uint32_t version = 0;
    zxdg_output_v1* xdg = nullptr;
    bool done = false;  // wl_output's first "done" came
};

struct WaylandConnection::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    zxdg_output_manager_v1* xdgOutputManager = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    // The outputs list is not guarded by the lock; it is touched only on the connection thread, or
    // in open() before the thread exists.
    std::vector<std::unique_ptr<OutputEntry>> outputs;  // connection thread (and open(), before it starts)

    mutable std::mutex lock;  // guards what follows
    std::vector<Global> globals;
    std::vector<WaylandOutput> snapshot;
    std::deque<std::function<void()>> tasks;
    std::map<std::uint64_t, std::function<void()>> lostListeners;
    std::map<std::uint64_t, std::function<void()>> outputListeners;
    std::uint64_t nextHandle = 1;
    bool stopping = false;

    // The flag is atomic so that lost() can read it without the lock, while markLost still tests
    // and sets it under the lock to run the listeners once.
    std::atomic<bool> lost{false};  // set under `lock`, read anywhere
    // The eventfd adds up its writes and one read clears it, so many wakes before the loop looks
    // collapse into a single wake-up.
    int wakeFd = -1;
    std::thread thread;

    // This runs when the last shared_ptr goes, so the loop has already returned. Proxies are
    // destroyed before wl_display_disconnect because they must not outlive the display.
    ~State() {
        for (auto& entry : outputs) destroyOutput(*entry);
        if (xdgOutputManager) zxdg_output_manager_v1_destroy(xdgOutputManager);
        if (shm) wl_shm_destroy(shm);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
        if (wakeFd >= 0) close(wakeFd);
    }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
    }

    static void destroyOutput(OutputEntry& entry) {
        if (entry.xdg) zxdg_output_v1_destroy(entry.xdg);
        if (entry.output) {
            // wl_output.release tells the compositor the object is done; before version 3 only the
            // local proxy can be destroyed.
            if (entry.version >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
                wl_output_release(entry.output);
            } else {
                wl_output_destroy(entry.output);
            }
        }
        entry.xdg = nullptr;
        entry.output = nullptr;
    }

    void watchXdg(OutputEntry& entry);
    void addOutput(std::uint32_t name, std::uint32_t version);
    void publishOutputs();
    void markLost();
    void loop();
};

namespace {

void onMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    auto* entry = static_cast<OutputEntry*>(data);
    // Only the current mode is recorded; the other modes the output advertises are ignored.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        entry->info.modeWidth = width;
        entry->info.modeHeight = height;
    }
}
// The output's first done only marks it ready; publishOutputs still leaves it out until xdg-output
// has given it a positive size.
void onOutputDone(void* data, wl_output*) {
    auto* entry = static_cast<OutputEntry*>(data);
    entry->done = true;
    entry->state->publishOutputs();
}
void onScale(void* data, wl_output*, int32_t factor) { static_cast<OutputEntry*>(data)->info.scale = factor; }
void onOutputName(void* data, wl_output*, const char* name) {
    auto* entry = static_cast<OutputEntry*>(data);
    // A name is kept only when none is set yet. onXdgName always overwrites, so the xdg-output
    // name wins in whichever order the two arrive.
    if (entry->info.name.empty()) entry->info.name = name;
}
void onOutputDescription(void* data, wl_output*, const char* description) {
    auto* entry = static_cast<OutputEntry*>(data);
    if (entry->info.description.empty()) entry->info.description = description;
}
void onGeometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                int32_t transform) {
    static_cast<OutputEntry*>(data)->info.transform = transform;
}
// The listener's initializers must follow the protocol's event order: geometry, mode, done, scale,
// name, description.
const wl_output_listener outputListener = {onGeometry, onMode, onOutputDone, onScale, onOutputName,
                                           onOutputDescription};

void onLogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    auto* entry = static_cast<OutputEntry*>(data);
    entry->info.x = x;
    entry->info.y = y;
}
void onLogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
    auto* entry = static_cast<OutputEntry*>(data);
    entry->info.width = width;
    entry->info.height = height;
}
// Before version 3 xdg-output has its own "done"; from 3 on, wl_output's covers both.
void onXdgDone(void* data, zxdg_output_v1*) { static_cast<OutputEntry*>(data)->state->publishOutputs(); }
// The name is overwritten without a check, unlike onOutputName.
void onXdgName(void* data, zxdg_output_v1*, const char* name) { static_cast<OutputEntry*>(data)->info.name = name; }
void onXdgDescription(void* data, zxdg_output_v1*, const char* description) {
    static_cast<OutputEntry*>(data)->info.description = description;
}
const zxdg_output_v1_listener xdgOutputListener = {onLogicalPosition, onLogicalSize, onXdgDone, onXdgName,
                                                   onXdgDescription};

// Every global is recorded, and every output gets bound. Of xdg-output manager, shm and seat, only
// the first of each is bound.
void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* state = static_cast<WaylandConnection::State*>(data);
    {
        std::lock_guard guard(state->lock);
        state->globals.push_back({name, interface, version});
    }
    const std::string_view i(interface);
    if (i == wl_output_interface.name) {
        state->addOutput(name, version);
    } else if (i == zxdg_output_manager_v1_interface.name && !state->xdgOutputManager) {
        // The manager is capped at version 3. When it is announced after some outputs, those
        // outputs get their xdg-output objects here.
        state->xdgOutputManager = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
        for (auto& entry : state->outputs) state->watchXdg(*entry);
    } else if (i == wl_shm_interface.name && !state->shm) {
        state->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (i == wl_seat_interface.name && !state->seat) {
        // The seat is capped at version 5, at most the version the compositor advertises.
        state->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min<uint32_t>(version, 5)));
    }
}

// The global is always erased. Only a removed output also loses its proxies and is republished, so
// listeners see it gone; a removed shm or seat keeps its bound proxy.
void onGlobalRemove(void* data, wl_registry*, uint32_t name) {
    auto* state = static_cast<WaylandConnection::State*>(data);
    {
        std::lock_guard guard(state->lock);
        std::erase_if(state->globals, [name](const Global& g) { return g.name == name; });
    }
    auto& outputs = state->outputs;
    const auto it = std::find_if(outputs.begin(), outputs.end(), [name](const auto& e) { return e->info.id == name; });
    if (it == outputs.end()) return;
    WaylandConnection::State::destroyOutput(**it);
    outputs.erase(it);
    state->publishOutputs();
}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

}  // namespace

void WaylandConnection::State::watchXdg(OutputEntry& entry) {
    // This is a no-op without a manager or once an entry is watched, so both addOutput and a late
    // manager bind can call it.
    if (!xdgOutputManager || entry.xdg) return;
    entry.xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputManager, entry.output);
    zxdg_output_v1_add_listener(entry.xdg, &xdgOutputListener, &entry);
}

void WaylandConnection::State::addOutput(std::uint32_t name, std::uint32_t version) {
    auto entry = std::make_unique<OutputEntry>();
    entry->state = this;
    entry->info.id = name;
    // The version is capped at 4, the version whose name and description events the listener
    // handles.
    entry->version = std::min<std::uint32_t>(version, 4);
    entry->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, entry->version));
    wl_output_add_listener(entry->output, &outputListener, entry.get());
    watchXdg(*entry);
    outputs.push_back(std::move(entry));
}

// Each call rebuilds the snapshot from the current entries. For example, with two outputs where
// one has no xdg size yet, the snapshot holds only the other. An unchanged snapshot notifies no
// one, so a done that repeats the same values stays silent. The listeners are copied under the
// lock and called outside it, so a callback may call outputs() or forget() without deadlocking.
void WaylandConnection::State::publishOutputs() {
    std::vector<WaylandOutput> complete;
    for (const auto& entry : outputs) {
        // Without xdg-output the logical layout is unknown, and so is where the output lies: left out.
        if (entry->done && entry->xdg && entry->info.width > 0 && entry->info.height > 0) complete.push_back(entry->info);
    }
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard guard(lock);
        if (complete == snapshot) return;
        snapshot = std::move(complete);
        for (const auto& [handle, callback] : outputListeners) listeners.push_back(callback);
    }
    for (const auto& callback : listeners) callback();
}

void WaylandConnection::State::markLost() {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard guard(lock);
        // Only the first failure notifies; later failures return here.
        if (lost) return;
        lost = true;
        for (const auto& [handle, callback] : lostListeners) listeners.push_back(callback);
    }
    for (const auto& callback : listeners) callback();
}

void WaylandConnection::State::loop() {
    const int fd = wl_display_get_fd(display);
    for (;;) {
        std::deque<std::function<void()>> ready;
        bool stop = false;
        {
            std::lock_guard guard(lock);
            // Swapping takes the whole queue at once, so tasks run outside the lock and may post
            // further tasks.
            ready.swap(tasks);
            stop = stopping;
        }
        for (auto& task : ready) task();
        // While stopping, the loop keeps going until a turn finds no new task, so a task posted by
        // another task still runs before the thread returns.
        if (stop) {
            std::lock_guard guard(lock);
            if (tasks.empty()) return;
            continue;
        }
        // After loss the socket is no longer read; the thread sleeps on the eventfd until post()
        // or the destructor wakes it.
        if (lost) {
            pollfd p{wakeFd, POLLIN, 0};
            poll(&p, 1, -1);
            std::uint64_t count = 0;
            [[maybe_unused]] const auto n = read(wakeFd, &count, sizeof count);
            continue;
        }
        // prepare_read fails while events are already queued, so they are dispatched first;
        // reading events needs a successful prepare.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) break;
        }
        // A full socket is flushed on a later turn; a broken one shows in the read below.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            // Every path that does not read events has to cancel the prepared read, or no read
            // could be prepared again.
            wl_display_cancel_read(display);
            markLost();
            continue;
        }
        pollfd polls[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, cancels the read and starts the turn
        // again.
        if (poll(polls, 2, -1) < 0) {
            wl_display_cancel_read(display);
            continue;
        }
        // A hang-up or an error also goes to read_events, so that a closed socket shows up as a
        // failed read and marks the connection lost.
        if (polls[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (wl_display_read_events(display) < 0) {
                markLost();
                continue;
            }
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) {
            markLost();
            continue;
        }
        // Reading the eventfd clears its counter, so the next poll blocks again until a fresh
        // wake.
        if (polls[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto n = read(wakeFd, &count, sizeof count);
        }
    }
}

// On failure the error is a line for the log, and the State is destroyed without a thread ever
// being started.
std::variant<std::shared_ptr<WaylandConnection>, std::string> WaylandConnection::open(const std::string& displayName) {
    auto state = std::make_shared<State>();
    state->display = wl_display_connect(displayName.empty() ? nullptr : displayName.c_str());
    if (!state->display) {
        return std::string("không kết nối được với màn hình Wayland (") + std::strerror(errno) + ")";
    }
    state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state->registry = wl_display_get_registry(state->display);
    wl_registry_add_listener(state->registry, &registryListener, state.get());
    // Globals, then the outputs' events, then their xdg-output events.
    for (int i = 0; i < 3; ++i) {
        if (wl_display_roundtrip(state->display) < 0) return std::string("màn hình Wayland đóng kết nối ngay khi mở");
    }
    // The lambda holds its own reference, so the State outlives the handle until the loop returns.
    state->thread = std::thread([keep = state] { keep->loop(); });
    return std::shared_ptr<WaylandConnection>(new WaylandConnection(std::move(state)));
}

WaylandConnection::WaylandConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

WaylandConnection::~WaylandConnection() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    state_->wake();
    // When the last owner lets go on the connection thread itself, joining would mean waiting on
    // its own thread, so the thread is detached instead.
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        // The thread ends on its own once this task returns; it holds the state until then.
        state_->thread.detach();
    } else {
        state_->thread.join();
    }
}

bool WaylandConnection::advertises(std::string_view interface) const {
    std::lock_guard guard(state_->lock);
    return std::any_of(state_->globals.begin(), state_->globals.end(),
                       [&](const Global& g) { return g.interface == interface; });
}

std::vector<WaylandOutput> WaylandConnection::outputs() const {
    std::lock_guard guard(state_->lock);
    return state_->snapshot;
}

bool WaylandConnection::lost() const { return state_->lost; }

// A post always wakes the thread, even after loss, so tasks still run and release what they own.
void WaylandConnection::post(std::function<void()> task) {
    {
        std::lock_guard guard(state_->lock);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake();
}

bool WaylandConnection::call(std::function<void()> task, std::chrono::milliseconds timeout) {
    // On the connection thread the task runs inline, since posting it and then waiting there would
    // block the only thread that could run it.
    if (isCurrent()) {
        task();
        return true;
    }
    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    };
    // The Done state is shared with the posted task, so a task that runs after the timeout still
    // writes into a live object; it does run, only late.
    auto done = std::make_shared<Done>();
    post([task = std::move(task), done] {
        task();
        std::lock_guard guard(done->lock);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock guard(done->lock);
    return done->cv.wait_for(guard, timeout, [&] { return done->done; });
}

std::uint64_t WaylandConnection::whenLost(std::function<void()> callback) {
    std::uint64_t handle = 0;
    {
        std::lock_guard guard(state_->lock);
        handle = state_->nextHandle++;
        if (!state_->lost) {
            state_->lostListeners[handle] = std::move(callback);
            return handle;
        }
    }
    // If the connection is already lost, the callback is posted rather than registered. The
    // returned handle then names nothing, and forget() on it does nothing.
    post(std::move(callback));
    return handle;
}

std::uint64_t WaylandConnection::whenOutputsChange(std::function<void()> callback) {
    std::lock_guard guard(state_->lock);
    const auto handle = state_->nextHandle++;
    state_->outputListeners[handle] = std::move(callback);
    return handle;
}

void WaylandConnection::forget(std::uint64_t handle) {
    std::lock_guard guard(state_->lock);
    // One counter hands out handles for both maps, so each handle is in at most one map and
    // erasing from both is harmless.
    state_->lostListeners.erase(handle);
    state_->outputListeners.erase(handle);
}

bool WaylandConnection::isCurrent() const { return state_->thread.get_id() == std::this_thread::get_id(); }

wl_display* WaylandConnection::display() const { return state_->display; }

// The Global is copied under the lock and bound outside it. For example, advertised 5, maxVersion
// 3 and library interface version 4 give version 3.
void* WaylandConnection::bind(const wl_interface& interface, std::uint32_t maxVersion) {
    std::optional<Global> found;
    {
        std::lock_guard guard(state_->lock);
        for (const auto& g : state_->globals) {
            if (g.interface == interface.name) {
                found = g;
                break;
            }
        }
    }
    if (!found) return nullptr;
    const auto version = std::min({found->version, maxVersion, static_cast<std::uint32_t>(interface.version)});
    return wl_registry_bind(state_->registry, found->name, &interface, version);
}

wl_shm* WaylandConnection::shm() const { return state_->shm; }

wl_seat* WaylandConnection::seat() const { return state_->seat; }

wl_output* WaylandConnection::output(std::uint32_t id) const {
    // This is a linear search of the unguarded outputs list, which is why it belongs on the
    // connection thread.
    for (const auto& entry : state_->outputs) {
        if (entry->info.id == id) return entry->output;
    }
    return nullptr;
}

}  // namespace ondrava
