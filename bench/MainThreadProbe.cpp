/*
 * Measures how long a window's client takes to answer _NET_WM_PING. The constructor uses a
 * short-lived connection to check that the window lists the protocol, and only then starts run on
 * a thread with its own connection. run sends one ping, waits for its echo, records the delay and
 * sleeps. take and run share the delay list and the pending send time under the mutex, and the
 * destructor stops the loop through the atomic flag.
 */
#include "bench/MainThreadProbe.h"

#include <algorithm>
#include <optional>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ondrava::bench {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads the window's WM_PROTOCOLS list; a window without that list counts as not answering pings.
bool advertisesPing(::Display* x, Window window, Atom ping) {
    Atom* list = nullptr;
    int count = 0;
    if (!XGetWMProtocols(x, window, &list, &count)) return false;
    const bool found = std::find(list, list + count, ping) != list + count;
    XFree(list);
    return found;
}

}  // namespace

MainThreadProbe::MainThreadProbe(const std::string& display, unsigned long window, std::chrono::milliseconds period)
    : period_(period) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (!x) return;
    const bool pings = advertisesPing(x, window, XInternAtom(x, "_NET_WM_PING", False));
    XCloseDisplay(x);
    if (!pings) return;
    running_ = true;
    // The thread captures the display name by value because the constructor's argument is only a
    // reference.
    thread_ = std::thread([this, display, window] { run(display, window); });
}

MainThreadProbe::~MainThreadProbe() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void MainThreadProbe::run(const std::string& display, unsigned long window) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (!x) return;
    const Window root = DefaultRootWindow(x);
    const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(x, "_NET_WM_PING", False);
    // Qt answers by sending the ping back to the root window for the window manager's eyes.
    XSelectInput(x, root, StructureNotifyMask);
    // The serial takes the place of the timestamp field, so each answer can be matched to its own
    // ping and late answers to earlier pings are ignored.
    long serial = 0;
    while (!stop_) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = ++serial;
        event.xclient.data.l[2] = static_cast<long>(window);
        // With no event mask, the event goes to the client that created the window.
        XSendEvent(x, window, False, NoEventMask, &event);
        XFlush(x);
        // Stamped after the flush, so the delay counts from the moment the request left this
        // process.
        const auto sent = Clock::now();
        {
            std::lock_guard guard(lock_);
            pending_ = sent;
        }
        bool answered = false;
        while (!answered && !stop_) {
            // Drains every queued event, keeping only the matching echo that arrives on the root.
            while (XPending(x) > 0) {
                XEvent in;
                XNextEvent(x, &in);
                if (in.type == ClientMessage && in.xclient.window == root && in.xclient.message_type == protocols &&
                    static_cast<Atom>(in.xclient.data.l[0]) == ping && in.xclient.data.l[1] == serial) {
                    answered = true;
                }
            }
            if (answered) break;
            pollfd fd{ConnectionNumber(x), POLLIN, 0};
            // Polling in 50 ms slices bounds how long a stop request waits while an answer is
            // outstanding.
            poll(&fd, 1, 50);
        }
        // Only a stop leaves the wait unanswered; the loop then closes the connection without
        // recording a delay.
        if (!answered) break;
        {
            std::lock_guard guard(lock_);
            delaysMs_.push_back(msSince(sent));
            // Resetting to the zero time point marks that no ping is outstanding, which take
            // checks for.
            pending_ = {};
        }
        std::this_thread::sleep_for(period_);
    }
    XCloseDisplay(x);
}

MainThreadProbe::Figures MainThreadProbe::take() {
    std::vector<double> delays;
    std::optional<double> waiting;
    {
        std::lock_guard guard(lock_);
        // Swapping hands over the delays and leaves the shared list empty, so each call covers
        // only the answers since the previous call.
        delays.swap(delaysMs_);
        if (pending_ != Clock::time_point{}) waiting = msSince(pending_);
    }
    Figures figures;
    figures.answers = delays.size();
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
        figures.longestMs = delays.back();
        // For an even count this is the upper middle value: with 4 delays it takes index 2.
        figures.medianMs = delays[delays.size() / 2];
        // Truncated 99th-percentile index: 50 delays give index 49, the largest, and 200 delays
        // give index 198.
        figures.p99Ms = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    }
    // A ping still waiting counts toward the longest delay, so a stalled main thread shows even
    // when no new answers have come in.
    if (waiting) figures.longestMs = std::max(figures.longestMs, *waiting);
    return figures;
}

}  // namespace ondrava::bench
