// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread, so that a stop request from outside ends
// the application like its own quit item. Main thread only; one at a time per process, owned by the entry
// point; the previous handlers come back when it is destroyed.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace ondrava {

class PosixQuitSignals {
public:
    // Null (with the reason logged) when the signals cannot be caught.
    static std::unique_ptr<PosixQuitSignals> install(std::function<void()> onQuit);
    ~PosixQuitSignals();
    PosixQuitSignals(const PosixQuitSignals&) = delete;
    PosixQuitSignals& operator=(const PosixQuitSignals&) = delete;

private:
    explicit PosixQuitSignals(std::function<void()> onQuit);

    std::function<void()> onQuit_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace ondrava
