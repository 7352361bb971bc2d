#include "support/WaitFor.h"

#include <thread>

#include <QCoreApplication>

namespace ondrava::test {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             const std::function<void()>& pump) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pump) pump();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool waitForQt(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return waitFor(condition, timeout, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
}

}  // namespace ondrava::test
