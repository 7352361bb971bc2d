/*
 * Owns the PipeWire loop thread, context and core made from a portal's descriptor. open() builds
 * them in that order, and the destructor tears them down in reverse, stopping the loop thread
 * first so no loop work runs during the teardown.
 */
#include "platform/portal/PipeWireConnection.h"

#include <mutex>

#include <pipewire/pipewire.h>

namespace ondrava {

PipeWireLock::PipeWireLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
PipeWireLock::~PipeWireLock() { pw_thread_loop_unlock(loop_); }

std::variant<std::shared_ptr<PipeWireConnection>, std::string> PipeWireConnection::open(OwnedFd remote) {
    // pw_init runs once per process, however many connections are opened.
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    std::shared_ptr<PipeWireConnection> connection(new PipeWireConnection());
    connection->loop_ = pw_thread_loop_new("ondrava-pipewire", nullptr);
    if (!connection->loop_) return std::string("no PipeWire loop");
    connection->context_ = pw_context_new(pw_thread_loop_get_loop(connection->loop_), nullptr, 0);
    if (!connection->context_) return std::string("no PipeWire context");
    if (pw_thread_loop_start(connection->loop_) < 0) return std::string("the PipeWire loop did not start");
    // The loop thread already runs, so connecting needs its lock. The lock is declared after
    // connection, so on a failed connect it is released before the connection's destructor stops
    // the loop.
    PipeWireLock lock(connection->loop_);
    // The context takes the descriptor over, also when connecting fails.
    connection->core_ = pw_context_connect_fd(connection->context_, remote.release(), nullptr, 0);
    if (!connection->core_) return std::string("PipeWire did not accept the portal's connection");
    return connection;
}

PipeWireConnection::~PipeWireConnection() {
    if (loop_) pw_thread_loop_stop(loop_);
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

}  // namespace ondrava
