// A slow link: the ondrava binary shares a busy, changing desktop through a forwarder shaped to 1 Mbit/s
// and 300 ms each way, far less than the frames need. The forwarder reads every WebSocket message the agent
// sends, both where the link takes it and where the server is given it. What must hold: no more frames
// between being put together by the agent (their `t`) and leaving it than the two the agent lets be in
// flight (and the tail of one before, below), frames left out (gaps in `seq`) rather than queued (the time
// from `t` to the server stays flat instead of growing), the last image sent again every 3 s once the
// screen stands still, and the agent's resident set flat. ONDRAVA_SLOW_LINK_SECONDS sets how long the
// desktop changes (75 s by default; 300 for the full run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent_core/json/Json.h"
#include "agent_core/screen/FrameCodec.h"
#include "matrix/LoopbackProxy.h"
#include "matrix/ShareUnderTest.h"
#include "support/MainThreadWatchdog.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A frame as the server was given it.
struct Arrival {
    std::int64_t seq;
    double t;            // put together by the agent, ms since 1970
    double p;            // ms spent encoding; 0 for an image sent again
    double takenMs;      // its last byte left the agent's machine: the link took it
    double deliveredMs;  // its last byte reached the server
    std::size_t bytes;
};

// Reads the client-to-server side of WebSocket connections where the link takes it and where the server is
// given it: masked frames, messages fragmented over continuation frames, control frames in between. Keeps
// the start of each binary message, enough for the frame header. Any thread; each stream's bytes arrive in
// order.
class FrameWatcher {
public:
    void seen(std::size_t connection, LoopbackProxy::Point point, std::string_view bytes) {
        const double now = wallMs();
        std::lock_guard guard(lock_);
        Stream& s = streams_[{connection, point}];
        s.point = point;
        s.pending.append(bytes);
        if (!s.upgraded) {
            const auto end = s.pending.find("\r\n\r\n");
            if (end == std::string::npos) return;
            s.upgraded = s.pending.rfind("GET ", 0) == 0;
            s.pending.erase(0, end + 4);
            if (!s.upgraded) s.ignored = true;
        }
        if (s.ignored) {
            s.pending.clear();
            return;
        }
        while (readFrame(s, now)) {
        }
    }

    // The frames the server was given, in order.
    std::vector<Arrival> arrivals() const {
        std::lock_guard guard(lock_);
        std::vector<Arrival> out;
        for (Arrival a : delivered_) {
            const auto taken = takenAt_.find(a.seq);
            a.takenMs = taken == takenAt_.end() ? a.deliveredMs : taken->second;
            out.push_back(a);
        }
        return out;
    }

private:
    struct Stream {
        LoopbackProxy::Point point{};
        std::string pending;
        bool upgraded = false;
        bool ignored = false;
        bool inBinary = false;
        std::string start;  // the first bytes of the binary message being read
        std::size_t size = 0;
    };

    // One whole frame off the front of the stream; false when it has not all come yet.
    bool readFrame(Stream& s, double now) {
        const std::string& b = s.pending;
        if (b.size() < 2) return false;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
        const bool fin = byte(0) & 0x80;
        const int opcode = byte(0) & 0x0f;
        const bool masked = byte(1) & 0x80;
        std::uint64_t length = byte(1) & 0x7f;
        std::size_t at = 2;
        const int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (b.size() < at + static_cast<std::size_t>(extra)) return false;
        if (extra) {
            length = 0;
            for (int i = 0; i < extra; ++i) length = length << 8 | byte(at + static_cast<std::size_t>(i));
            at += static_cast<std::size_t>(extra);
        }
        unsigned char mask[4] = {};
        if (masked) {
            if (b.size() < at + 4) return false;
            for (int i = 0; i < 4; ++i) mask[i] = byte(at + static_cast<std::size_t>(i));
            at += 4;
        }
        if (b.size() < at + length) return false;
        const bool binaryData = opcode == 2 || (opcode == 0 && s.inBinary);
        if (opcode == 2) {
            s.inBinary = true;
            s.start.clear();
            s.size = 0;
        }
        if (binaryData) {
            const std::size_t keep = std::min<std::size_t>(length, headerRoom - std::min(headerRoom, s.start.size()));
            for (std::size_t i = 0; i < keep; ++i) s.start.push_back(static_cast<char>(byte(at + i) ^ mask[i % 4]));
            s.size += length;
            if (fin) {
                finished(s, now);
                s.inBinary = false;
            }
        } else if (opcode == 1 || opcode == 0) {
            s.inBinary = false;
        }
        s.pending.erase(0, at + length);
        return true;
    }

    void finished(const Stream& s, double now) {
        const auto frame = FrameCodec::read(s.start);
        if (!frame) return;
        const JsonObject& h = frame->header;
        const std::int64_t seq = h.integer("seq").value_or(-1);
        if (s.point == LoopbackProxy::Point::taken) {
            takenAt_[seq] = now;
        } else {
            delivered_.push_back({seq, h.number("t").value_or(0), h.number("p").value_or(-1), now, now, s.size});
        }
    }

    static constexpr std::size_t headerRoom = 4 + FrameCodec::maxHeaderBytes + 1;
    mutable std::mutex lock_;
    std::map<std::pair<std::size_t, LoopbackProxy::Point>, Stream> streams_;
    std::map<std::int64_t, double> takenAt_;
    std::vector<Arrival> delivered_;
};

int secondsFromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// The most frames at any one moment between their `t` and a later point of their way.
int mostInFlight(const std::vector<Arrival>& arrivals, double Arrival::*until) {
    int most = 0;
    for (const Arrival& a : arrivals) {
        int count = 0;
        for (const Arrival& b : arrivals) count += b.t <= a.t && b.*until > a.t ? 1 : 0;
        most = std::max(most, count);
    }
    return most;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

TEST(SlowLink, FramesAreLeftOutNotQueuedAndTheLastImageComesAgainEveryThreeSeconds) {
    const int changingSeconds = secondsFromEnvironment("ONDRAVA_SLOW_LINK_SECONDS", 75);
    // The forwarder goes last, after the agent and its connection through it.
    LoopbackProxy proxy(0, LinkShape{1e6, 300ms});
    FrameWatcher watcher;
    ShareUnderTest share;
    ASSERT_TRUE(share.ready());
    proxy.pointAt(share.app().server().port());
    proxy.tap([&watcher](std::size_t connection, bool towardsServer, LoopbackProxy::Point point,
                         std::string_view bytes) {
        if (towardsServer) watcher.seen(connection, point, bytes);
    });
    share.app().useApiBase(proxy.apiBase());
    share.paintBlocks(1);
    ASSERT_TRUE(share.join());
    ASSERT_TRUE(share.staff().send(R"({"type":"screenStart","viewer":"Lan","monitor":0,"fps":5,"maxWidth":960})"));
    ASSERT_TRUE(waitFor([&] { return share.lastState("screenState") == "sharing"; }, 30s));
    ASSERT_TRUE(waitFor([&] { return !watcher.arrivals().empty(); }, 30s)) << "no frame came through the link";

    // The desktop changes five times a second; the agent's resident set is read every second.
    const pid_t pid = share.app().pid();
    std::vector<long> resident;
    const auto started = std::chrono::steady_clock::now();
    const double changingFrom = wallMs();
    unsigned seed = 2;
    auto nextSample = started;
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(changingSeconds)) {
        share.paintBlocks(seed++);
        if (std::chrono::steady_clock::now() >= nextSample) {
            resident.push_back(residentKiB(pid));
            nextSample += 1s;
        }
        waitFor([] { return false; }, 200ms);
    }
    const double changingUntil = wallMs();
    // Then the screen stands still: only the last image goes out again.
    waitFor([] { return false; }, 16s);
    const double stillUntil = wallMs();
    ASSERT_EQ(share.app().app().state(), QProcess::Running) << "the agent ended";

    const auto all = watcher.arrivals();
    std::vector<Arrival> changing, still;
    for (const Arrival& a : all) {
        if (a.t >= changingFrom && a.t < changingUntil) changing.push_back(a);
        if (a.t >= changingUntil + 4000 && a.t < stillUntil) still.push_back(a);
    }
    ASSERT_GE(changing.size(), 10U);

    // Frames put together and not yet all taken by the link: the two the agent lets be in flight, and for a
    // moment after a send completes a third, whose last kilobytes the kernel still holds (the agent keeps
    // its unsent bytes to 16 KiB, and the forwarder's receive window takes 32 KiB more). The link itself
    // (its bit rate times its latency, and the forwarder's buffers) holds a frame more on the way to the
    // server.
    const int inFlight = mostInFlight(changing, &Arrival::takenMs);
    const int onTheWay = mostInFlight(changing, &Arrival::deliveredMs);
    // Left out rather than queued: seq numbers were skipped, and the wait from `t` to the server in the last
    // third is no longer than in the first third (a queue would make it grow all the time).
    const std::int64_t produced = changing.back().seq - changing.front().seq + 1;
    const auto left = produced - static_cast<std::int64_t>(changing.size());
    std::vector<double> early, late, waits;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < changing.size(); ++i) {
        const double wait = changing[i].deliveredMs - changing[i].t;
        waits.push_back(wait);
        bytes += changing[i].bytes;
        if (i < changing.size() / 3) early.push_back(wait);
        if (i >= changing.size() * 2 / 3) late.push_back(wait);
    }
    const double earlyWait = percentile(early, 0.5);
    const double lateWait = percentile(late, 0.5);
    // Still screen: the last image again (p 0) every 3 s, as the agent's own `t` shows.
    std::vector<double> gaps;
    for (std::size_t i = 1; i < still.size(); ++i) gaps.push_back(still[i].t - still[i - 1].t);
    // Resident set: the most in the last third of the run against the most in the first third (the first
    // ten seconds left out: the encoder, the scaler and the socket grow their buffers to the frames' size).
    ASSERT_GE(resident.size(), 30U);
    const auto third = static_cast<long>((resident.size() - 10) / 3);
    const long firstThird = *std::max_element(resident.begin() + 10, resident.begin() + 10 + third);
    const long lastThird = *std::max_element(resident.end() - third, resident.end());

    std::printf("[matrix] slow link (1 Mbit/s, 300 ms, %d s changing): %zu frames arrived (%zu KiB each on "
                "average), %lld left out of %lld; most in flight %d (%d up to the server); wait t->server median "
                "%.0f ms (first third %.0f, last third %.0f), 95th %.0f, max %.0f ms; %.0f kbit/s of frames; still: "
                "%zu resends, gaps %.0f-%.0f ms; agent resident set %ld -> %ld KiB (max of first vs last third)\n",
                changingSeconds, changing.size(), bytes / changing.size() / 1024, static_cast<long long>(left),
                static_cast<long long>(produced), inFlight, onTheWay, percentile(waits, 0.5), earlyWait, lateWait,
                percentile(waits, 0.95), percentile(waits, 1.0),
                static_cast<double>(bytes) * 8 / (changingUntil - changingFrom), still.size(),
                gaps.empty() ? 0 : *std::min_element(gaps.begin(), gaps.end()),
                gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end()), firstThird, lastThird);

    EXPECT_LE(inFlight, 3);
    EXPECT_GT(left, 0) << "no frame was left out: the link carried every one";
    EXPECT_LT(lateWait, earlyWait * 1.5 + 500) << "the wait grew: frames queued";
    EXPECT_GE(still.size(), 3U) << "no resend while the screen stood still";
    for (const Arrival& a : still) EXPECT_EQ(a.p, 0) << "seq " << a.seq;
    for (double gap : gaps) {
        EXPECT_GE(gap, 2900);
        EXPECT_LE(gap, 4100);
    }
    EXPECT_LT(lastThird - firstThird, 8 * 1024) << "resident set grew from " << firstThird << " to " << lastThird
                                                << " KiB";
}

}  // namespace
}  // namespace ondrava::test
