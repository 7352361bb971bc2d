#include "app/base/FrameStamps.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "agent_core/screen/FrameCodec.h"

namespace ondrava::FrameStamps {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t captureStages = 6;

// Nanoseconds on the monotonic clock, which every process on the machine shares; 0 for a stage not passed.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Record {
    std::array<std::int64_t, captureStages> capture{};
    bool handedOver = false;  // the transport may write a frame before the capture hears that it took it
    std::int64_t writing = 0;
    std::int64_t written = 0;
};

struct Sink {
    int fd = -1;
    std::mutex lock;
    std::map<std::int64_t, Record> waiting;  // frames by number, until both halves are known

    Record& at(std::int64_t seq) {
        // Frames dropped unsent are never written: their records go once they are long past.
        waiting.erase(waiting.begin(), waiting.lower_bound(seq - 64));
        return waiting[seq];
    }
    // A line once the frame was refused, or handed over and written.
    void lineWhenDone(std::int64_t seq, bool accepted) {
        const auto found = waiting.find(seq);
        if (found == waiting.end()) return;
        const Record& r = found->second;
        if (accepted && (!r.handedOver || r.written == 0)) return;
        char text[256];
        const int n = std::snprintf(text, sizeof text, "%lld %d %lld %lld %lld %lld %lld %lld %lld %lld\n",
                                    static_cast<long long>(seq), accepted ? 1 : 0,
                                    static_cast<long long>(r.capture[0]), static_cast<long long>(r.capture[1]),
                                    static_cast<long long>(r.capture[2]), static_cast<long long>(r.capture[3]),
                                    static_cast<long long>(r.capture[4]), static_cast<long long>(r.capture[5]),
                                    static_cast<long long>(r.writing), static_cast<long long>(r.written));
        if (n > 0) (void)!::write(fd, text, static_cast<std::size_t>(n));
        waiting.erase(found);
    }
};

// 0: not looked yet, 1: off, 2: on.
std::atomic<int> state{0};
Sink* sink = nullptr;
thread_local Record making;

bool enabled() {
    const int seen = state.load(std::memory_order_relaxed);
    if (seen != 0) return seen == 2;
    static std::once_flag once;
    std::call_once(once, [] {
        const char* path = std::getenv("ONDRAVA_FRAME_STAMPS");
        const int fd = path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
        if (fd >= 0) {
            // Never freed: a thread may stamp while the process exits.
            sink = new Sink;
            sink->fd = fd;
        }
        state.store(fd >= 0 ? 2 : 1, std::memory_order_release);
    });
    return state.load(std::memory_order_acquire) == 2;
}

std::optional<std::int64_t> frameNumber(std::string_view message) {
    const auto frame = FrameCodec::read(message);
    return frame ? frame->header.integer("seq") : std::nullopt;
}

}  // namespace

bool on() { return enabled(); }

void mark(Stage stage) {
    if (!enabled()) return;
    if (stage == Stage::tick) making = {};
    making.capture[static_cast<std::size_t>(stage)] = nowNs();
}

void handedOver(std::int64_t seq, bool accepted) {
    if (!enabled()) return;
    Record made = making;
    making = {};
    // A frame sent again was not made by the last tick: only its framing is its own.
    if (made.capture[static_cast<std::size_t>(Stage::encode)] == 0) {
        const auto framed = made.capture[static_cast<std::size_t>(Stage::framed)];
        made.capture = {};
        made.capture[static_cast<std::size_t>(Stage::framed)] = framed;
    }
    std::lock_guard guard(sink->lock);
    Record& record = sink->at(seq);
    record.capture = made.capture;
    record.handedOver = true;
    sink->lineWhenDone(seq, accepted);
}

void writing(std::string_view message) {
    if (!enabled()) return;
    const auto at = nowNs();
    const auto seq = frameNumber(message);
    if (!seq) return;
    std::lock_guard guard(sink->lock);
    sink->at(*seq).writing = at;
}

void written(std::string_view message) {
    if (!enabled()) return;
    const auto at = nowNs();
    const auto seq = frameNumber(message);
    if (!seq) return;
    std::lock_guard guard(sink->lock);
    sink->at(*seq).written = at;
    sink->lineWhenDone(*seq, true);
}

}  // namespace ondrava::FrameStamps
