/*
 * Uses a self-pipe to turn quit signals into a main-thread call. The handler writes one byte to a
 * nonblocking socket pair. A QSocketNotifier on the other end wakes the event loop, which drains
 * the bytes and calls onQuit. The pipe ends and the saved handlers live at file scope and are
 * shared by the single live instance.
 */
#include "platform/posix/PosixQuitSignals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/session/AgentLog.h"

namespace ondrava {
namespace {

constexpr std::array<int, 3> quitSignals = {SIGTERM, SIGINT, SIGHUP};
// [0] is written by the handler, [1] read on the main thread.
int pipeEnds[2] = {-1, -1};
// The handlers replaced by install(), indexed like quitSignals, so the destructor restores each to
// its own signal.
struct sigaction previous[quitSignals.size()];

extern "C" void onQuitSignal(int) {
    // errno is saved because write() may change it in the middle of whatever code the signal
    // interrupted.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a pending quit.
    [[maybe_unused]] const ssize_t written = write(pipeEnds[0], &byte, 1);
    errno = saved;
}

}  // namespace

std::unique_ptr<PosixQuitSignals> PosixQuitSignals::install(std::function<void()> onQuit) {
    // A second install while one instance lives returns null, and unlike a socketpair failure it
    // logs nothing.
    if (pipeEnds[0] != -1) return nullptr;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pipeEnds) != 0) {
        AgentLog::shared().add(std::string("[lỗi] Không bắt được tín hiệu dừng: ") + std::strerror(errno));
        pipeEnds[0] = pipeEnds[1] = -1;
        return nullptr;
    }
    // The instance, and so its notifier, exists before any handler is set, so a byte written right
    // after sigaction already has a reader.
    std::unique_ptr<PosixQuitSignals> installed(new PosixQuitSignals(std::move(onQuit)));
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < quitSignals.size(); ++i) sigaction(quitSignals[i], &action, &previous[i]);
    return installed;
}

PosixQuitSignals::PosixQuitSignals(std::function<void()> onQuit)
    : onQuit_(std::move(onQuit)), notifier_(std::make_unique<QSocketNotifier>(pipeEnds[1], QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char bytes[16];
        // Draining every byte means several signals that arrive before the main thread wakes lead
        // to one onQuit call.
        while (read(pipeEnds[1], bytes, sizeof bytes) > 0) {
        }
        if (onQuit_) onQuit_();
    });
}

PosixQuitSignals::~PosixQuitSignals() {
    // The handlers come back before the ends are closed, so a late signal never writes to a closed
    // or reused descriptor.
    for (std::size_t i = 0; i < quitSignals.size(); ++i) sigaction(quitSignals[i], &previous[i], nullptr);
    notifier_.reset();
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

}  // namespace ondrava
