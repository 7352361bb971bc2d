// One connection to PipeWire through the descriptor a portal session handed out, served by a loop thread of
// its own. Made and destroyed on any one thread; its streams run their callbacks on the loop thread and
// take loop() locked around every call into PipeWire. The streams must be gone before the connection.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "platform/portal/OwnedFd.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;

namespace ondrava {

class PipeWireConnection {
public:
    // Absent with a reason when the loop or the connection could not be made.
    static std::variant<std::shared_ptr<PipeWireConnection>, std::string> open(OwnedFd remote);
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    pw_thread_loop* loop() const { return loop_; }
    pw_core* core() const { return core_; }

private:
    PipeWireConnection() = default;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
};

// Holds the loop's lock for a scope.
class PipeWireLock {
public:
    explicit PipeWireLock(pw_thread_loop* loop);
    ~PipeWireLock();
    PipeWireLock(const PipeWireLock&) = delete;
    PipeWireLock& operator=(const PipeWireLock&) = delete;

private:
    pw_thread_loop* loop_;
};

}  // namespace ondrava
