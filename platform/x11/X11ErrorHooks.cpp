/*
 * Keeps one map from display to its last error code behind a single mutex. survive() installs the
 * process-wide handlers on its first call and adds the display; onError records codes for listed
 * displays and hands every other display to the handlers that were there before. onIOError returns
 * early for listed displays, which lets Xlib go on to that display's exit handler. forget() drops
 * the display and takeError() reads its slot and clears it.
 */
#include "platform/x11/X11ErrorHooks.h"

#include <map>
#include <mutex>
#include <utility>

#include <X11/Xlib.h>

namespace ondrava::X11ErrorHooks {
namespace {

struct Hooks {
    std::mutex lock;
    std::map<_XDisplay*, int> lastError;
    XErrorHandler previousError = nullptr;
    XIOErrorHandler previousIOError = nullptr;
};

Hooks& hooks() {
    // Kept on the heap and never deleted, so handlers that run during static destruction still
    // find it.
    static auto* h = new Hooks();  // never destroyed: a connection may report while the process exits
    return *h;
}

int onError(_XDisplay* display, XErrorEvent* event) {
    auto& h = hooks();
    {
        std::lock_guard guard(h.lock);
        if (auto it = h.lastError.find(display); it != h.lastError.end()) {
            // Only the latest code is kept: an earlier code not yet taken is overwritten.
            it->second = event->error_code;
            return 0;
        }
    }
    // Called after the lock is released, so a previous handler that calls back into Xlib cannot
    // deadlock on it.
    return h.previousError ? h.previousError(display, event) : 0;
}

// Xlib's own handler never returns: for our connections it must not be reached, so that the per-connection
// exit handler runs instead.
int onIOError(_XDisplay* display) {
    auto& h = hooks();
    {
        std::lock_guard guard(h.lock);
        // Returning lets Xlib go on to the exit handler that survive() set for this display.
        if (h.lastError.count(display)) return 0;
    }
    return h.previousIOError ? h.previousIOError(display) : 0;
}

// Stores into the atomic passed to survive(), which therefore has to outlive the connection.
void onIOErrorExit(_XDisplay*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); }

}  // namespace

void survive(_XDisplay* display, std::atomic<bool>* lost) {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& h = hooks();
        // The handlers found here, whether Xlib's defaults or the toolkit's, are saved so that
        // unlisted connections keep them.
        h.previousError = XSetErrorHandler(onError);
        h.previousIOError = XSetIOErrorHandler(onIOError);
    });
    {
        auto& h = hooks();
        std::lock_guard guard(h.lock);
        // Registering a display again resets its slot to 0.
        h.lastError[display] = 0;
    }
    XSetIOErrorExitHandler(display, onIOErrorExit, lost);
}

void forget(_XDisplay* display) {
    auto& h = hooks();
    std::lock_guard guard(h.lock);
    h.lastError.erase(display);
}

int takeError(_XDisplay* display) {
    auto& h = hooks();
    std::lock_guard guard(h.lock);
    const auto it = h.lastError.find(display);
    if (it == h.lastError.end()) return 0;
    // Reads and clears in one step: after error 3 is recorded, the next call returns 3 and the one
    // after it returns 0.
    return std::exchange(it->second, 0);
}

}  // namespace ondrava::X11ErrorHooks
