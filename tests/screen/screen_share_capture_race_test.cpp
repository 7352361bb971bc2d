// The coordinator against a real capture thread: opens complete and frames arrive on that thread while the
// staff member or the session stops the share from the main thread at every stage of the open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "agent_core/json/Json.h"
#include "app/screen/CaptureThread.h"
#include "app/screen/ScreenShare.h"
#include "fakes/FakeDesktopWindowing.h"
#include "fakes/FakeImageEncoder.h"
#include "fakes/FakePermissions.h"
#include "fakes/FakePromptAsker.h"
#include "fakes/ManualQueue.h"
#include "fakes/RecordingEventPoster.h"
#include "support/WaitFor.h"
#include "ui/OffscreenApplication.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// A stream that starts and delivers its frames on the capture thread, as the X11 one does: a frame every
// millisecond until it is stopped.
class ThreadedStream final : public CaptureStream, public std::enable_shared_from_this<ThreadedStream> {
public:
    // The stream must be owned by a shared_ptr, as makeStream does, because startCapture and
    // stopCapture take weak_from_this.
    ThreadedStream(std::shared_ptr<CaptureThread> thread, StreamOutput output)
        : thread_(std::move(thread)), output_(std::move(output)) {}

    // The start runs on the capture thread. If the stream is destroyed before that task runs, the
    // weak pointer fails and done is never called.
    void startCapture(std::function<void(std::optional<CaptureError>)> done) override {
        thread_->post([weak = weak_from_this(), done = std::move(done)] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard guard(self->lock_);
                // A stop that arrived before this task leaves running_ false. done still reports
                // success and the timer is still set, but deliver then sends nothing.
                self->running_ = !self->stopped_;
            }
            done(std::nullopt);
            // tick_ is only assigned and cancelled on the capture thread, so it needs no lock.
            self->tick_ = self->thread_->every(1ms, [weak] {
                if (auto stream = weak.lock()) stream->deliver();
            });
        });
    }
    // The flags change under the same lock as deliver, so a frame already in progress finishes
    // before this returns. Every later tick then finds running_ false, even before the posted
    // cancel runs.
    void stopCapture() override {
        {
            std::lock_guard guard(lock_);
            stopped_ = true;
            running_ = false;
        }
        thread_->post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->tick_.cancel();
        });
    }
    void updateConfiguration(const StreamConfiguration&) override {}

    // Read from the main thread by the test, hence the lock.
    bool stopped() {
        std::lock_guard guard(lock_);
        return stopped_;
    }

private:
    // Under the lock, so that no frame follows stopCapture's return.
    void deliver() {
        std::lock_guard guard(lock_);
        if (!running_ || !output_.onFrame) return;
        // fill_ wraps from 255 to 0. The 64x48 frame has 4 bytes per pixel, 12288 bytes with a row
        // stride of 256, and the buffer lives only for this call.
        ++fill_;
        std::vector<std::uint8_t> pixels(64 * 48 * 4, fill_);
        output_.onFrame(*this, CapturedImage{pixels.data(), 64, 48, 64 * 4});
    }

    const std::shared_ptr<CaptureThread> thread_;
    const StreamOutput output_;
    std::mutex lock_;
    bool running_ = false;
    bool stopped_ = false;
    std::uint8_t fill_ = 0;
    Timer tick_;  // capture thread only
};

class ThreadedBackend final : public CaptureBackend {
public:
    explicit ThreadedBackend(std::shared_ptr<CaptureThread> thread) : thread_(std::move(thread)) {}

    // Answers on the capture thread, as a real display query would, with a single 64x48 display
    // whose id is 10.
    void content(ContentDone done) override {
        thread_->post([done = std::move(done)] {
            CaptureDisplayInfo d;
            d.id = 10;
            d.bounds = {0, 0, 64, 48};
            d.width = 64;
            d.height = 48;
            done(ShareableContent{{d}, 10, {}}, std::nullopt);
        });
    }
    // Runs synchronously on the caller's thread and records every stream, so the test can later
    // check that each one was stopped.
    std::variant<std::shared_ptr<CaptureStream>, CaptureError> makeStream(const CaptureFilter&,
                                                                         const StreamConfiguration&,
                                                                         StreamOutput output) override {
        auto stream = std::make_shared<ThreadedStream>(thread_, std::move(output));
        streams.push_back(stream);
        return std::shared_ptr<CaptureStream>(stream);
    }

    std::vector<std::shared_ptr<ThreadedStream>> streams;  // main thread

private:
    const std::shared_ptr<CaptureThread> thread_;
};

// Three hundred rounds each open a share and then stop it, either once it is delivering frames or
// after a random pause inside the open, and check that no stream, state or frame outlives the
// stop.
TEST(ShareCaptureRace, StopsAtEveryStageOfAnOpenLeaveNothingRunning) {
    offscreenApplication();
    // Main-thread work runs only where the test calls runPending, so the test decides when
    // handed-over results land.
    auto main = std::make_shared<ManualQueue>();
    auto capture = std::make_shared<CaptureThread>();
    auto backend = std::make_shared<ThreadedBackend>(capture);
    ScreenShare::Services services;
    services.queue = main;
    services.capturer = ScreenCapturer::create(main, capture, backend, std::make_shared<FakeImageEncoder>());
    services.desktop = std::make_shared<FakeDesktopWindowing>();
    services.screenFor = [](std::uint32_t) { return QGuiApplication::primaryScreen(); };
    services.poster = std::make_shared<RecordingEventPoster>();
    services.activeApplication = std::make_shared<FakeActiveApplication>();
    services.prompts = std::make_shared<FakePromptAsker>();
    services.permissions = std::make_shared<FakePermissions>();
    services.topLevelWindows = [] { return std::vector<GlobalRect>{}; };
    AgentLog log;
    services.log = &log;
    auto share = ScreenShare::create(std::move(services));
    std::vector<std::string> states;
    // Records only the "state" field of each text message; a message that does not parse as JSON
    // records "?".
    share->sendText = [&](std::string text) {
        states.push_back(Json::object(text).value_or(JsonObject{}).string("state").value_or("?"));
    };
    std::atomic<int> frames{0};
    // Counts every binary frame sent. The counter is atomic because the test reads it while
    // waiting.
    share->sendBinary = [&](std::string) {
        ++frames;
        return true;
    };

    const auto handle = [&](const std::string& json) { share->handle(*ServerFrame::from(json)); };
    // Everything the capture thread had to do has been done, and what it handed to the main thread too.
    const auto drain = [&] {
        // Two rounds, because work the capture thread hands to the main thread can post back to
        // the capture thread. Each marker runs only after what was queued before it, and the main
        // queue is pumped while waiting.
        for (int i = 0; i < 2; ++i) {
            std::atomic<bool> reached{false};
            capture->post([&] { reached = true; });
            ASSERT_TRUE(waitFor([&] { return reached.load(); }, 10s, [&] { main->runPending(); }));
            main->runPending();
        }
    };

    // A fixed seed keeps the pauses the same from run to run.
    std::mt19937 random(20261217);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        handle(R"({"type":"screenStart","viewer":"Lan"})");
        // One round in three waits for a running share and a first frame. The others pump the main
        // queue for 0 to 1499 microseconds, so the stop lands at varying points of the open.
        if (round % 3 == 0) {
            ASSERT_TRUE(waitFor([&] { return share->sharing() && frames.load() > 0; }, 10s, [&] { main->runPending(); }));
        } else {
            // Somewhere in the open: before the display list, between it and the stream's start, or after.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 1500);
            while (std::chrono::steady_clock::now() < until) main->runPending();
        }
        // Any "sharing" sent after this point would mean an open that finished late restarted the
        // share.
        const std::size_t sentBefore = states.size();
        // Even rounds stop through the server and odd rounds through stopAll, so every six rounds
        // cover both kinds of stop at both stages.
        if (round % 2 == 0) {
            handle(R"({"type":"screenStop"})");
        } else {
            share->stopAll("disconnected", std::nullopt);
        }
        drain();
        EXPECT_FALSE(share->sharing());
        EXPECT_FALSE(share->starting());
        EXPECT_FALSE(share->capturer().current());
        for (std::size_t i = sentBefore; i < states.size(); ++i) EXPECT_NE(states[i], "sharing") << "a late open shares again";
        for (const auto& stream : backend->streams) EXPECT_TRUE(stream->stopped());
        // If any stream were still ticking, frames would grow across the two further drains.
        const int atRest = frames.load();
        drain();
        drain();
        EXPECT_EQ(frames.load(), atRest) << "a stream still runs after the stop";
        frames = 0;
        // Stops at the first failing round instead of repeating the failure 300 times.
        if (HasFailure()) break;
    }
    // Draining after the reset runs the outstanding work on both threads while the locals captured
    // by reference still exist.
    share.reset();
    drain();
}

}  // namespace
}  // namespace ondrava::test
