// How long the main thread is held up by the XTest poster on the X server named by DISPLAY: a staff member's
// control session played through the real InputInjector and XTestEventPoster (typing that borrows spare
// keycodes, clicks in quick succession, a drag, shortcuts, releasing control), each call timed on the wall
// clock. Prints a Markdown table of the longest and mean stall per kind of call.
// Usage: input_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "agent_core/control/ControlInput.h"
#include "app/base/TimerList.h"
#include "app/control/InputInjector.h"
#include "platform/x11/XTestEventPoster.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;
using CI = ControlInput;
using Wall = std::chrono::steady_clock;

// The main queue of the bench's thread on the real clock; due work runs inside pump().
class BenchQueue final : public MainQueue {
public:
    void post(Task task) override { posted_.push_back(std::move(task)); }
    Timer after(Duration delay, Task task) override {
        return timers_.add(now() + std::max(delay, Duration::zero()), Duration::zero(), std::move(task));
    }
    Timer every(Duration interval, Task task) override {
        return timers_.add(now() + std::max(interval, Duration::zero()), interval, std::move(task));
    }
    TimePoint now() const override { return Clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }

    void pump(const std::function<void(const Task&)>& run) {
        while (!posted_.empty()) {
            Task task = std::move(posted_.front());
            posted_.erase(posted_.begin());
            run(task);
        }
        while (auto task = timers_.takeDue(now())) run(*task);
    }

private:
    std::vector<Task> posted_;
    TimerList timers_;
};

class FixedActiveApplication final : public ActiveApplication {
public:
    bool isActive() const override { return false; }
};

// A client that takes the keyboard and reads every event, as the focused application would.
class Listener {
public:
    explicit Listener(::Display* display) : display_(display) {
        const Window root = DefaultRootWindow(display_);
        XWindowAttributes rootAttributes{};
        XGetWindowAttributes(display_, root, &rootAttributes);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask;
        const Window window = XCreateWindow(display_, root, 0, 0, static_cast<unsigned>(rootAttributes.width),
                                            static_cast<unsigned>(rootAttributes.height), 0, 0, InputOnly,
                                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display_, window);
        XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }
    void drain() {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            ++events;
        }
    }
    long events = 0;

private:
    ::Display* display_;
};

struct Stalls {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double mean() const {
        double sum = 0;
        for (double v : ms) sum += v;
        return ms.empty() ? 0 : sum / static_cast<double>(ms.size());
    }
    double total() const {
        double sum = 0;
        for (double v : ms) sum += v;
        return sum;
    }
};

double since(Wall::time_point start) { return std::chrono::duration<double, std::milli>(Wall::now() - start).count(); }

int run(int rounds) {
    ::Display* listenerDisplay = XOpenDisplay(nullptr);
    if (!listenerDisplay) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    Listener listener(listenerDisplay);
    auto queue = std::make_shared<BenchQueue>();
    std::map<std::string, Stalls> stalls;
    const auto timed = [&](const std::string& kind, const std::function<void()>& call) {
        const auto start = Wall::now();
        call();
        stalls[kind].add(since(start));
    };
    // Idle time between the staff member's actions: the main loop turns, the poster's timers run.
    const auto idle = [&](Duration length) {
        const auto end = Wall::now() + length;
        do {
            queue->pump([&](const MainQueue::Task& task) { timed("poster's timers", task); });
            listener.drain();
            std::this_thread::sleep_for(5ms);
        } while (Wall::now() < end);
    };

    auto poster = XTestEventPoster::open(queue);
    if (!poster) return 1;
    auto injector = std::make_unique<InputInjector>(poster, std::make_shared<FixedActiveApplication>());
    const DisplayRect screen{0, 0, 1280, 800};
    const auto apply = [&](const std::string& kind, CI::Action action) {
        timed(kind, [&] { injector->apply(CI{std::move(action)}, screen); });
    };
    const std::string sentences[] = {
        "Xin ch\u00E0o, anh/ch\u1ECB vui l\u00F2ng m\u1EDF ph\u1EA7n C\u00E0i \u0111\u1EB7t \u0111\u1EC3 ki\u1EC3m tra.",
        "M\u1EADt kh\u1EA9u Wi-Fi \u0111\u00E3 \u0111\u01B0\u1EE3c \u0111\u1ED5i; h\u00E3y th\u1EED k\u1EBFt n\u1ED1i l\u1EA1i nh\u00E9!",
    };

    for (int round = 0; round < rounds; ++round) {
        // Typing: the first text of a burst reads the keyboard; accented letters borrow spare keycodes.
        for (const auto& sentence : sentences) apply("apply text", CI::Text{sentence});
        // Single clicks in quick succession, each held back until the last one's double-click time passed.
        for (int i = 0; i < 4; ++i) apply("apply click", CI::Click{0.5, 0.5, CI::Button::left});
        apply("apply click", CI::DoubleClick{0.5, 0.5, CI::Button::left});
        // A drag.
        apply("apply down/move/up", CI::Down{0.2, 0.2, CI::Button::left});
        for (int i = 1; i <= 10; ++i) apply("apply down/move/up", CI::Move{0.2 + 0.03 * i, 0.2});
        apply("apply down/move/up", CI::Up{0.5, 0.2, CI::Button::left});
        // Shortcuts.
        apply("apply key", CI::Key{"c", true, false, false});
        apply("apply key", CI::Key{"Enter", false, false, false});
        // The staff member lets go of control while all of that is still held back on the server.
        timed("releaseAll", [&] { injector->releaseAll(); });
        listener.drain();
        // Quiet long enough for the poster to end its key burst (spare keycodes emptied, keyboard re-read).
        idle(XTestEventPoster::restoreDelay + 3s);
    }

    // The application quits right after a burst, with everything still held back on the server.
    for (const auto& sentence : sentences) apply("apply text", CI::Text{sentence});
    for (int i = 0; i < 3; ++i) apply("apply click", CI::Click{0.5, 0.5, CI::Button::left});
    timed("releaseAll", [&] { injector->releaseAll(); });
    const auto closing = Wall::now();
    injector.reset();
    poster.reset();
    const double closeMs = since(closing);
    listener.drain();

    double longest = 0;
    std::printf("| Main-thread call | calls | longest ms | mean ms | total ms |\n|---|---:|---:|---:|---:|\n");
    for (const auto& [kind, s] : stalls) {
        std::printf("| %s | %zu | %.3f | %.3f | %.1f |\n", kind.c_str(), s.ms.size(), s.max(), s.mean(), s.total());
        longest = std::max(longest, s.max());
    }
    std::printf("| **longest stall of any call** | | **%.3f** | | |\n", longest);
    std::printf("\n| Also measured | Value |\n|---|---:|\n");
    std::printf("| closing the poster right after a burst (bounded wait, ms) | %.1f |\n", closeMs);
    std::printf("| events the listening client received | %ld |\n", listener.events);
    XCloseDisplay(listenerDisplay);
    return 0;
}

}  // namespace
}  // namespace ondrava

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    return ondrava::run(rounds);
}
