// Waiting on a condition with a deadline, never on a bare sleep. Test thread only.
#pragma once

#include <chrono>
#include <functional>

namespace ondrava::test {

// Polls condition (running pump first, when given, e.g. to process Qt events) until it holds or the
// timeout passes; returns whether it held.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
             const std::function<void()>& pump = {});

// waitFor that pumps the Qt event loop of the running application.
bool waitForQt(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// waitForQt that checks a costly condition (a request to a server, say) at most every 50 ms.
bool waitForQtPaced(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace ondrava::test
