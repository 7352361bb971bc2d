/*
 * Polls a condition against a deadline. waitFor runs the pump, tests the condition and sleeps 2 ms
 * between tries; waitForQt pumps Qt events for up to 5 ms each time; waitForQtPaced wraps the
 * condition so that it is evaluated at most every 50 ms.
 */
#include "support/WaitFor.h"

#include <thread>

#include <QCoreApplication>

namespace ondrava::test {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             const std::function<void()>& pump) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pump) pump();
        // The condition is tested before the deadline, so it runs at least once even with a zero
        // timeout.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool waitForQt(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return waitFor(condition, timeout, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
}

bool waitForQtPaced(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // Starting a second in the past lets the first check run at once.
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    return waitForQt(
        [&] {
            if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(50)) return false;
            last = std::chrono::steady_clock::now();
            return condition();
        },
        timeout);
}

}  // namespace ondrava::test
