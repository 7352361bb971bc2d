/*
 * Tests three parts of screen capture against fake backends and manual queues. orderedDisplays()
 * puts the main display first and the rest by left edge. streamConfiguration() scales a display
 * down to a maximum width and turns a frame rate into a minimum frame interval. ScreenCapturer
 * opens a stream on a chosen display, encodes each delivered frame into a numbered message for its
 * send callback, resends the last image while the screen is still, and switches, updates or stops
 * the stream. Capturer work runs only when a test calls settle() or advances the capture queue's
 * clock.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "agent_core/screen/FrameCodec.h"
#include "app/screen/DisplayOrder.h"
#include "app/screen/ScreenCapturer.h"
#include "app/screen/StreamConfiguration.h"
#include "app/session/AgentLog.h"
#include "fakes/FakeCaptureBackend.h"
#include "fakes/FakeImageEncoder.h"
#include "fakes/ManualQueue.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;

// The display's bounds, pixel size and mode pixel size all equal the given width and height.
CaptureDisplayInfo info(std::uint32_t id, double x, double y, std::int64_t w, std::int64_t h) {
    CaptureDisplayInfo d;
    d.id = id;
    d.bounds = {x, y, static_cast<double>(w), static_cast<double>(h)};
    d.width = w;
    d.height = h;
    d.modePixelWidth = w;
    d.modePixelHeight = h;
    return d;
}

std::vector<std::uint32_t> idsOf(const std::vector<Display>& displays) {
    std::vector<std::uint32_t> ids;
    for (const auto& d : displays) ids.push_back(d.id);
    return ids;
}

TEST(DisplayOrder, MainFirstThenByLeftEdgeKeepingPlatformOrderOnTies) {
    struct Case {
        const char* what;
        std::vector<CaptureDisplayInfo> displays;
        std::uint32_t main;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"main right of the other", {info(1, -1920, 0, 1920, 1080), info(2, 0, 0, 2560, 1440)}, 2, {2, 1}},
        {"main in the middle",
         {info(3, 2560, 0, 1920, 1080), info(2, 0, 0, 2560, 1440), info(1, -1920, 0, 1920, 1080)},
         2,
         {2, 1, 3}},
        {"equal left edges", {info(5, 100, 0, 800, 600), info(4, 100, 600, 800, 600), info(9, 0, 0, 100, 100)}, 9,
         {9, 5, 4}},
        {"main not listed", {info(7, 500, 0, 100, 100), info(6, 0, 0, 100, 100)}, 1, {6, 7}},
    };
    for (const auto& c : cases) {
        ShareableContent content;
        content.displays = c.displays;
        content.mainDisplayId = c.main;
        // index follows the sorted order, and primary marks only the display whose id is the main
        // id. In "main not listed" no display is primary and the order is by left edge alone.
        const auto displays = orderedDisplays(content);
        EXPECT_EQ(idsOf(displays), c.expected) << c.what;
        for (std::size_t i = 0; i < displays.size(); ++i) {
            EXPECT_EQ(displays[i].index, static_cast<std::int64_t>(i)) << c.what;
            EXPECT_EQ(displays[i].primary, displays[i].id == c.main) << c.what;
        }
    }
}

// The pixel size comes from the mode when it is present (bounds 1440x900, mode 2880x1800) and
// falls back to width and height without one. cgBounds copy the bounds, negative y included.
TEST(DisplayOrder, DescribesEachDisplayByModeOrPointSize) {
    ShareableContent content;
    auto retina = info(1, 0, 0, 1440, 900);
    retina.modePixelWidth = 2880;
    retina.modePixelHeight = 1800;
    auto modeless = info(2, 1440, -100, 1280, 1024);
    modeless.modePixelWidth.reset();
    modeless.modePixelHeight.reset();
    content.displays = {retina, modeless};
    content.mainDisplayId = 1;
    const auto displays = orderedDisplays(content);
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].pixelWidth, 2880);
    EXPECT_EQ(displays[0].pixelHeight, 1800);
    EXPECT_EQ(displays[0].cgBounds, (GlobalRect{0, 0, 1440, 900}));
    EXPECT_EQ(displays[1].pixelWidth, 1280);
    EXPECT_EQ(displays[1].pixelHeight, 1024);
    EXPECT_EQ(displays[1].cgBounds, (GlobalRect{1440, -100, 1280, 1024}));
}

TEST(StreamConfigurationRecipe, ScalesAndPacesTheStream) {
    struct Case {
        std::int64_t w, h, maxWidth;
        double fps;
        std::int64_t expectW, expectH;
        std::int64_t interval600;
    };
    // 2880x1800 capped at 1280 gives 1280x800, 1366x768 capped at 640 gives 640x360, and 1000x700
    // is under the cap and kept. Intervals are in 600ths of a second: 2 fps gives 300, 5 gives 120
    // and 3 gives 200. 0.2 fps gives 1200, not 3000, the same as 0.5 fps, so here the interval
    // stops at two seconds.
    const Case cases[] = {
        {2880, 1800, 1280, 2, 1280, 800, 300}, {2880, 1800, 1280, 5, 1280, 800, 120},
        {1920, 1080, 1920, 0.2, 1920, 1080, 1200}, {1366, 768, 640, 0.5, 640, 360, 1200},
        {1000, 700, 1280, 3, 1000, 700, 200},
    };
    for (const auto& c : cases) {
        const auto config = streamConfiguration(c.w, c.h, c.maxWidth, c.fps);
        EXPECT_EQ(config.width, c.expectW);
        EXPECT_EQ(config.height, c.expectH);
        EXPECT_EQ(config.minimumFrameInterval.count(), c.interval600) << c.fps;
        EXPECT_TRUE(config.showsCursor);
        EXPECT_EQ(config.queueDepth, 3);
    }
}

class CapturerTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend->shareable->displays = {info(10, 0, 0, 2880, 1800), info(20, 2880, 0, 1920, 1080)};
        backend->shareable->mainDisplayId = 10;
        // This process's own pid is listed among the applications, which lets the capturer exclude
        // it.
        backend->shareable->applicationProcessIds = {1, getpid()};
        // Every message is recorded even when accept is false; accept only decides what the
        // capturer is told about the send.
        capturer->setSend([this](std::string message) {
            sent.push_back(std::move(message));
            return accept;
        });
    }

    // Runs the main queue and the capture queue until both are idle.
    void settle() {
        // A fixed four rounds of main then capture, enough for the start and stop hand-offs these
        // tests use.
        for (int i = 0; i < 4; ++i) {
            main->runPending();
            capture->runPending();
        }
    }

    // Returns nothing if the completion was not called during settle(). The defaults are monitor
    // 0, 2 fps, width 1280 and quality 0.62.
    std::optional<std::variant<Display, CaptureError>> start(std::int64_t monitor = 0, double fps = 2,
                                                             std::int64_t maxWidth = 1280, double quality = 0.62) {
        std::optional<std::variant<Display, CaptureError>> result;
        capturer->start(monitor, fps, maxWidth, quality, [&result](auto r) { result = std::move(r); });
        settle();
        return result;
    }

    // When start gives no display, the test fails and a default Display is returned.
    Display started(std::int64_t monitor = 0) {
        auto result = start(monitor);
        EXPECT_TRUE(result && std::holds_alternative<Display>(*result));
        return result && std::holds_alternative<Display>(*result) ? std::get<Display>(*result) : Display{};
    }

    FakeCaptureStream& stream() { return *backend->streams.back(); }
    void frame(std::uint8_t fill = 0x80) {
        // The frame is sized to the stream's current configuration, so after an update or a switch
        // it follows the new size.
        FakeCaptureBackend::deliverFrame(stream(), stream().configuration.width, stream().configuration.height, fill);
    }
    JsonObject header(std::size_t i) {
        const auto read = FrameCodec::read(sent.at(i));
        EXPECT_TRUE(read);
        return read ? read->header : JsonObject{};
    }
    // The image bytes start at jpegOffset, right after the header; message i must decode.
    std::string jpeg(std::size_t i) { return sent.at(i).substr(FrameCodec::read(sent.at(i))->jpegOffset); }
    std::vector<std::int64_t> seqs() {
        std::vector<std::int64_t> out;
        // The seq of each sent message, in sending order.
        for (std::size_t i = 0; i < sent.size(); ++i) out.push_back(*header(i).integer("seq"));
        return out;
    }

    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> capture = std::make_shared<ManualQueue>();
    std::shared_ptr<FakeCaptureBackend> backend = std::make_shared<FakeCaptureBackend>();
    std::shared_ptr<FakeImageEncoder> encoder = std::make_shared<FakeImageEncoder>();
    std::shared_ptr<ScreenCapturer> capturer = ScreenCapturer::create(main, capture, backend, encoder);
    std::vector<std::string> sent;
    bool accept = true;
};

TEST_F(CapturerTest, ClampsTheMonitorToTheDisplayList) {
    struct Case {
        std::int64_t monitor;
        std::int64_t index;
        std::uint32_t id;
    };
    // Out-of-range monitors are clamped: -3 goes to the first display (index 0, id 10) and 7 to
    // the last (index 1, id 20).
    for (const auto& c : {Case{-3, 0, 10}, Case{0, 0, 10}, Case{1, 1, 20}, Case{7, 1, 20}}) {
        const Display display = started(c.monitor);
        EXPECT_EQ(display.index, c.index) << c.monitor;
        EXPECT_EQ(display.id, c.id) << c.monitor;
        EXPECT_EQ(capturer->current(), display);
        EXPECT_EQ(stream().filter.displayId, c.id);
        // Stopping and settling between cases means each started() opens a new stream.
        capturer->stop();
        settle();
    }
}

TEST_F(CapturerTest, OpensAScaledStreamWithoutTheAgentsOwnWindows) {
    const Display display = started(0);
    EXPECT_TRUE(display.primary);
    EXPECT_EQ(capturer->displays().size(), 2u);
    // Only the agent's own pid is excluded, not pid 1, which is also listed.
    EXPECT_EQ(stream().filter.excludedProcessIds, std::vector<std::int64_t>{getpid()});
    // The stream is configured for the 2880x1800 main display at 1280 wide and 2 fps.
    EXPECT_EQ(stream().configuration, streamConfiguration(2880, 1800, 1280, 2));

    frame();
    ASSERT_EQ(sent.size(), 1u);
    const auto h = header(0);
    EXPECT_EQ(h.integer("w"), 1280);
    EXPECT_EQ(h.integer("h"), 800);
    EXPECT_EQ(h.integer("mon"), 0);
    EXPECT_EQ(h.integer("mons"), 2);
    EXPECT_EQ(h.integer("seq"), 1);
    EXPECT_EQ(h.integer("masked"), 0);
    const auto wallMs = std::chrono::duration<double, std::milli>(capture->wallNow().time_since_epoch()).count();
    // t is the capture queue's wall clock in milliseconds when the frame is sent.
    EXPECT_EQ(h.number("t"), wallMs);
    EXPECT_EQ(encoder->qualities, std::vector<double>{0.62});
}

TEST_F(CapturerTest, OwnProcessIsExcludedOnlyWhenThePlatformListsIt) {
    // This process is not among the listed pids, so nothing is excluded.
    backend->shareable->applicationProcessIds = {1, 2};
    started();
    EXPECT_TRUE(stream().filter.excludedProcessIds.empty());
}

TEST_F(CapturerTest, ReportsWhyADisplayCouldNotBeOpened) {
    struct Case {
        const char* what;
        std::function<void(FakeCaptureBackend&)> arrange;
        CaptureError expected;
    };
    const CaptureError platform{"platform", 7, "boom"};
    // Platform errors pass through unchanged. Missing content gives capture code 1, and an empty
    // display list gives capture code 2, each with its own message.
    const Case cases[] = {
        {"platform error", [&](FakeCaptureBackend& b) { b.contentError = platform; }, platform},
        {"no content", [](FakeCaptureBackend& b) { b.shareable.reset(); },
         {"capture", 1, "Không đọc được danh sách màn hình."}},
        {"no displays", [](FakeCaptureBackend& b) { b.shareable->displays.clear(); },
         {"capture", 2, "Không thấy màn hình nào."}},
        {"output not added", [&](FakeCaptureBackend& b) { b.makeError = platform; }, platform},
        {"capture did not start", [&](FakeCaptureBackend& b) { b.startError = platform; }, platform},
    };
    for (const auto& c : cases) {
        // SetUp() refills the current backend's displays and reattaches send before each case; the
        // backend and capturer are replaced after it.
        SetUp();
        c.arrange(*backend);
        const auto result = start();
        ASSERT_TRUE(result) << c.what;
        ASSERT_TRUE(std::holds_alternative<CaptureError>(*result)) << c.what;
        EXPECT_EQ(std::get<CaptureError>(*result), c.expected) << c.what;
        EXPECT_FALSE(capturer->current()) << c.what;
        // A failed start must not leave the resend timer behind.
        EXPECT_EQ(capture->activeTimers(), 0u) << c.what;
        backend = std::make_shared<FakeCaptureBackend>();
        capturer = ScreenCapturer::create(main, capture, backend, encoder);
    }
}

TEST_F(CapturerTest, EmptyDisplayListIsStillStored) {
    started();
    backend->shareable->displays.clear();
    capturer->stop();
    // This start finds no displays, yet the capturer still replaces its stored list with the empty
    // one.
    start();
    EXPECT_TRUE(capturer->displays().empty());
}

TEST_F(CapturerTest, FailedStartLeavesNothingRunning) {
    backend->startError = CaptureError{"platform", 3, "no"};
    start();
    EXPECT_FALSE(capturer->current());
    capture->advance(10s);
    // A frame on the stream whose start failed, with time passing either side of it, sends
    // nothing.
    FakeCaptureBackend::deliverFrame(stream(), 1280, 800);
    capture->advance(10s);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(capture->activeTimers(), 0u);
}

// The first frame is sent at 0 s, and at 2 s nothing more has gone out. Resends follow at 3, 6 and
// 9 s, each with p = 0, the first frame's image and a t exactly 3000 ms after the one before.
TEST_F(CapturerTest, StillScreenResendsTheLastImageEveryThreeSeconds) {
    started();
    frame(0x11);
    capture->advance(2s);
    EXPECT_EQ(sent.size(), 1u);
    capture->advance(1s);
    ASSERT_EQ(sent.size(), 2u);
    capture->advance(6s);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(seqs(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(header(i).number("p"), 0);
        EXPECT_EQ(jpeg(i), jpeg(0));
        EXPECT_EQ(*header(i).number("t") - *header(i - 1).number("t"), 3000);
    }
}

TEST_F(CapturerTest, RefusedFramesLeaveLastSentAtAndAreFilledByResends) {
    started();
    frame(0x11);  // accepted at 0 s
    capture->advance(1s);
    accept = false;
    frame(0x22);  // refused at 1 s: seq 2 used up
    capture->advance(1500ms);
    // At 2.5 s there are only the accepted frame and the recorded refused one; no resend is due,
    // since 3 s have not passed since the accepted frame.
    EXPECT_EQ(sent.size(), 2u);
    accept = true;
    capture->advance(500ms);  // tick at 3 s: 3 s since the accepted frame
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(seqs(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(header(2).number("p"), 0);
    EXPECT_EQ(jpeg(2), jpeg(1)) << "the resend is the last image produced, refused or not";
}

// Trace: a frame at 20 ms gets its resend at 3.0 s, although only 2.98 s have passed. A frame at
// 3.1 s gets nothing at 6.0 s (2.9 s later) and is resent at 7.0 s, so a 100 ms lag pushes the
// resend one tick further.
TEST_F(CapturerTest, ResendComesOnTheThirdTickEvenWhenTheSendWasALittleLate) {
    started();
    capture->advance(20ms);
    frame();  // accepted 20 ms after the timer's phase
    capture->advance(2980ms);
    EXPECT_EQ(seqs(), (std::vector<std::int64_t>{1, 2})) << "about 3 s, not 4";
    capture->advance(100ms);
    frame();  // accepted 100 ms after a tick: too far from the next third tick
    capture->advance(2900ms);
    EXPECT_EQ(seqs().size(), 3u);
    capture->advance(1s);
    EXPECT_EQ(seqs().size(), 4u);
}

// While sends are refused, each tick resends: the frame at 0 s is seq 1 and the resends at 1, 2
// and 3 s are seqs 2 to 4. The resend at 4 s (seq 5) is accepted, so nothing follows at 6 s and
// seq 6 comes at 7 s.
TEST_F(CapturerTest, RefusedResendIsTriedAgainOnTheNextTick) {
    started();
    accept = false;
    frame();
    capture->advance(3s);
    EXPECT_EQ(seqs(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    accept = true;
    capture->advance(1s);
    capture->advance(2s);
    EXPECT_EQ(seqs().back(), 5) << "after an accepted resend the next waits three seconds";
    capture->advance(1s);
    EXPECT_EQ(seqs().back(), 6);
}

// Stop halts the stream and the resend timer. After a restart there is no image to resend, but seq
// carries on from 3.
TEST_F(CapturerTest, StopEndsKeyframesForgetsTheImageAndKeepsNumbering) {
    started();
    frame();
    frame();
    capturer->stop();
    settle();
    EXPECT_TRUE(stream().stopped);
    EXPECT_FALSE(capturer->current());
    EXPECT_EQ(capture->activeTimers(), 0u);
    capture->advance(10s);
    EXPECT_EQ(sent.size(), 2u);

    started();
    capture->advance(5s);
    EXPECT_EQ(sent.size(), 2u) << "the image of the previous stream was forgotten";
    frame();
    EXPECT_EQ(seqs(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(CapturerTest, UpdateClampsAndReconfiguresTheRunningStream) {
    struct Case {
        std::optional<std::int64_t> maxWidth;
        std::optional<double> quality;
        std::int64_t expectWidth;
        double expectQuality;
    };
    // maxWidth is clamped to 640..1920 and quality to 0.4..0.85. An absent value keeps the current
    // one, 1280 or 0.62.
    const Case cases[] = {
        {200, std::nullopt, 640, 0.62},
        {5000, 0.95, 1920, 0.85},
        {std::nullopt, std::nullopt, 1280, 0.62},
        {1000, 0.1, 1000, 0.4},
    };
    for (const auto& c : cases) {
        // A fresh capturer for each case, so one case's update does not carry over to the next.
        capturer = ScreenCapturer::create(main, capture, backend, encoder);
        capturer->setSend([](std::string) { return true; });
        started();
        capturer->update(c.maxWidth, c.quality);
        EXPECT_EQ(capturer->maxWidth(), c.expectWidth);
        EXPECT_EQ(capturer->quality(), c.expectQuality);
        EXPECT_EQ(capturer->fps(), 2);
        ASSERT_EQ(stream().updates.size(), 1u);
        // The reconfigured stream keeps the display's 2880x1800 and 2 fps and changes only the
        // width.
        EXPECT_EQ(stream().updates[0], streamConfiguration(2880, 1800, c.expectWidth, 2));
        encoder->qualities.clear();
        frame();
        EXPECT_EQ(encoder->qualities, std::vector<double>{c.expectQuality});
    }
}

TEST_F(CapturerTest, UpdateWithoutAStreamOnlyStores) {
    // With no stream running, the values are only stored and no stream is opened.
    capturer->update(700, 0.5);
    EXPECT_EQ(capturer->maxWidth(), 700);
    EXPECT_EQ(capturer->quality(), 0.5);
    EXPECT_TRUE(backend->streams.empty());
}

TEST_F(CapturerTest, LargeImagesAreEncodedAgainAtLowerQuality) {
    struct Case {
        std::size_t first;
        std::optional<std::size_t> second;
        std::size_t sentBytes;
        std::vector<double> qualities;
    };
    // A first encoding of 1,600,000 bytes triggers a second at quality 0.4, while 1,500,000 does
    // not. When the retry succeeds it is sent, even if it is larger; when it fails the first
    // encoding is sent.
    const Case cases[] = {
        {1600000, 400000, 400000, {0.62, 0.4}},
        {1500000, 400000, 1500000, {0.62}},
        {1600000, std::nullopt, 1600000, {0.62, 0.4}},
        {1600000, 1700000, 1700000, {0.62, 0.4}},
    };
    started();
    for (const auto& c : cases) {
        sent.clear();
        encoder->qualities.clear();
        // The retry is told apart from the first encoding by quality 0.4 alone.
        encoder->sizeFor = [&c](double q) -> std::optional<std::size_t> { return q == 0.4 ? c.second : c.first; };
        frame();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(jpeg(0).size(), c.sentBytes);
        EXPECT_EQ(encoder->qualities, c.qualities);
    }
}

// An image of 2,100,000 bytes, even after the retry at 0.4, never reaches send, yet it uses seq 1,
// so the next frame goes out as seq 2.
TEST_F(CapturerTest, FramesOverTheMessageLimitAreDroppedButNumbered) {
    started();
    encoder->sizeFor = [](double) { return std::optional<std::size_t>(2100000); };
    frame();
    EXPECT_TRUE(sent.empty());
    encoder->sizeFor = nullptr;
    frame();
    EXPECT_EQ(seqs(), std::vector<std::int64_t>{2});
}

// A frame whose encoding fails is not sent and leaves no image for later resends.
TEST_F(CapturerTest, FailedEncodingDropsTheFrame) {
    started();
    encoder->sizeFor = [](double) { return std::optional<std::size_t>(); };
    frame();
    capture->advance(5s);
    EXPECT_TRUE(sent.empty());
}

// Switching stops the old stream and opens one on the 1920x1080 display, scaled to 1280x720.
// Frames still arriving from the old stream are ignored.
TEST_F(CapturerTest, SwitchMovesToAnotherDisplayAndIgnoresTheOldStream) {
    started(0);
    auto& first = stream();
    std::optional<std::optional<Display>> switched;
    capturer->switchDisplay(1, [&](std::optional<Display> d) { switched = d; });
    settle();
    ASSERT_TRUE(switched && *switched);
    EXPECT_EQ((*switched)->index, 1);
    EXPECT_TRUE(first.stopped);
    EXPECT_EQ(capturer->current()->id, 20u);
    EXPECT_EQ(stream().configuration, streamConfiguration(1920, 1080, 1280, 2));

    FakeCaptureBackend::deliverFrame(first, 1280, 800);
    EXPECT_TRUE(sent.empty());
    frame();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(header(0).integer("mon"), 1);
    EXPECT_EQ(header(0).integer("w"), 1280);
    EXPECT_EQ(header(0).integer("h"), 720);
}

// The completion gets an empty optional, and current() still reports the old display although its
// stream was stopped. Nothing is sent afterwards, not even resends.
TEST_F(CapturerTest, FailedSwitchGivesAbsentAndKeepsTheOldDisplay) {
    const Display before = started(0);
    backend->makeError = CaptureError{"platform", 1, "no"};
    std::optional<std::optional<Display>> switched;
    capturer->switchDisplay(1, [&](std::optional<Display> d) { switched = d; });
    settle();
    ASSERT_TRUE(switched);
    EXPECT_FALSE(*switched);
    EXPECT_EQ(capturer->current(), before);
    EXPECT_TRUE(stream().stopped);
    capture->advance(10s);
    EXPECT_TRUE(sent.empty());
}

// The owner's callback receives "capture_stopped", and current() is left as it was.
TEST_F(CapturerTest, StreamStoppingByItselfIsLoggedAndReported) {
    std::vector<std::string> reasons;
    capturer->setOnStopped([&](const std::string& reason) { reasons.push_back(reason); });
    const Display display = started();
    stream().output.onStopped(CaptureError{"x11", 1, "Màn hình đã bị rút"});
    EXPECT_EQ(reasons, std::vector<std::string>{"capture_stopped"});
    // The shared log's last text ends with a fixed prefix followed by the platform error's
    // message.
    EXPECT_TRUE(AgentLog::shared().allLines().ends_with("  [màn hình] Chụp màn hình dừng: Màn hình đã bị rút"));
    EXPECT_EQ(capturer->current(), display) << "the owner decides what follows";
}

// holdStart keeps the start pending until completeStart(). A stop that comes first still lets the
// completion callback run, but nothing is left running.
TEST_F(CapturerTest, StartCompletingAfterStopStartsNoKeyframes) {
    backend->holdStart = true;
    bool done = false;
    capturer->start(0, 2, 1280, 0.62, [&](auto) { done = true; });
    settle();
    capturer->stop();
    stream().completeStart();
    settle();
    EXPECT_TRUE(done);
    EXPECT_FALSE(capturer->current());
    EXPECT_EQ(capture->activeTimers(), 0u);
}

// The first stream's start fails only after a switch has opened a second stream; that late failure
// must not touch the second stream, which keeps sending.
TEST_F(CapturerTest, LateStartFailureLeavesANewerStreamAlone) {
    backend->holdStart = true;
    capturer->start(0, 2, 1280, 0.62, [](auto) {});
    settle();
    auto& first = stream();
    backend->holdStart = false;
    capturer->switchDisplay(1, [](auto) {});
    settle();
    first.completeStart(CaptureError{"platform", 9, "late"});
    settle();
    ASSERT_TRUE(capturer->current());
    EXPECT_EQ(capturer->current()->index, 1);
    frame();
    EXPECT_EQ(sent.size(), 1u);
}

// The overtaking call comes before any settle, so the first open's completion reports an error. A
// stop leaves no stream, while a new start or a switch leaves exactly one, on display 20.
TEST_F(CapturerTest, AnOpenOvertakenByAStopOrAnotherOpenLeavesNoStreamOfItsOwn) {
    struct Case {
        const char* what;
        std::function<void(ScreenCapturer&)> overtake;
        std::size_t streams;
        std::optional<std::uint32_t> current;
    };
    const Case cases[] = {
        {"stop", [](ScreenCapturer& c) { c.stop(); }, 0, std::nullopt},
        {"start", [](ScreenCapturer& c) { c.start(1, 2, 1280, 0.62, [](auto) {}); }, 1, 20u},
        {"switch", [](ScreenCapturer& c) { c.switchDisplay(1, [](auto) {}); }, 1, 20u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the record of streams makes the count belong to this case alone.
        backend->streams.clear();
        std::optional<std::variant<Display, CaptureError>> first;
        capturer->start(0, 2, 1280, 0.62, [&first](auto r) { first = std::move(r); });
        c.overtake(*capturer);
        settle();
        ASSERT_TRUE(first);
        EXPECT_TRUE(std::holds_alternative<CaptureError>(*first));
        EXPECT_EQ(backend->streams.size(), c.streams);
        EXPECT_EQ(capturer->current() ? std::optional(capturer->current()->id) : std::nullopt, c.current);
        capturer->stop();
        settle();
    }
}

// Dropping the capturer stops its stream. Frames, stop reports and time passing afterwards send
// nothing and leave no timer.
TEST_F(CapturerTest, NothingHappensOnceTheCapturerIsGone) {
    started();
    auto& s = stream();
    capturer.reset();
    settle();
    EXPECT_TRUE(s.stopped);
    FakeCaptureBackend::deliverFrame(s, 1280, 800);
    s.output.onStopped(CaptureError{"x11", 1, "gone"});
    capture->advance(10s);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(capture->activeTimers(), 0u);
}

}  // namespace
}  // namespace ondrava
