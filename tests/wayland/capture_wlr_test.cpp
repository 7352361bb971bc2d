// The wlroots screen copy behind the capture port, against a real headless sway: the displays it lists,
// frames showing what the desktop shows on the output asked for, only what changed reported and nothing
// while the screen is still, and our own windows (on Xwayland) painted over.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "SharedSway.h"
#include "WaylandDesktop.h"
#include "app/screen/CaptureThread.h"
#include "app/screen/DisplayOrder.h"
#include "platform/wlroots/WlrScreencopyCaptureBackend.h"
#include "platform/portal/XwaylandView.h"
#include "platform/wlroots/WlrootsPermissions.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// Fields in b, g, r order match the byte order of a BGRX pixel, so at() can fill them straight
// from memory.
struct Pixel {
    int b, g, r;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

struct Frame {
    std::int64_t width = 0, height = 0;
    std::vector<std::uint8_t> bgrx;
    ImageHistory history;
    Pixel at(std::int64_t x, std::int64_t y) const {
        // Four bytes per pixel in packed rows: at(640, 400) on a 1280-wide frame starts at byte
        // (400*1280+640)*4 = 2050560. Callers must keep x and y inside the frame.
        const auto* p = bgrx.data() + (y * width + x) * 4;
        // The fourth byte is ignored.
        return {p[0], p[1], p[2]};
    }
};

// Frames as the stream hands them over, kept for the test thread.
class FrameLog {
public:
    StreamOutput output() {
        return {[this](const CaptureStream&, const CapturedImage& image) {
                    Frame f{image.width, image.height, {}, image.history};
                    // Copies row by row because image.stride can exceed width*4. The copy is
                    // packed, so at() needs only the width.
                    for (std::int64_t y = 0; y < image.height; ++y) {
                        const auto* row = image.pixels + y * image.stride;
                        f.bgrx.insert(f.bgrx.end(), row, row + image.width * 4);
                    }
                    // The lock covers only the push, not the copy, so the test thread's frames()
                    // waits no longer than needed.
                    std::lock_guard guard(lock_);
                    frames_.push_back(std::move(f));
                },
                [this](const CaptureError& error) {
                    std::lock_guard guard(lock_);
                    // Each stop error is kept in arrival order, so a test can count how many times
                    // the stream stopped.
                    stops_.push_back(error);
                }};
    }
    std::vector<Frame> frames() {
        std::lock_guard guard(lock_);
        // Returns a copy, so callers can look at frames outside the lock while new ones arrive.
        return frames_;
    }
    std::vector<CaptureError> stops() {
        std::lock_guard guard(lock_);
        return stops_;
    }
    // Waits for a frame that matches, and gives it.
    std::optional<Frame> waitFor(const std::function<bool(const Frame&)>& match, std::chrono::milliseconds timeout = 20s) {
        std::optional<Frame> found;
        // Qualified, because the member function of the same name would otherwise hide the free
        // waitFor.
        test::waitFor(
            [&] {
                for (const auto& f : frames()) {
                    // Keeps the last matching frame, so the newest match wins when several frames
                    // match.
                    if (match(f)) found = f;
                }
                return found.has_value();
            },
            timeout);
        return found;
    }

private:
    std::mutex lock_;
    std::vector<Frame> frames_;
    std::vector<CaptureError> stops_;
};

// Given in BGR order, so red is {0, 0, 255}. grey is what the own-window test expects where its
// window was.
const Pixel red{0, 0, 255}, blue{255, 0, 0}, green{0, 255, 0}, grey{0x40, 0x40, 0x40};

class WlrCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sharedSway().running());
        auto opened = WaylandConnection::open(sharedSway().waylandDisplay());
        // On failure the variant holds a message, which is streamed into the assertion.
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WaylandConnection>>(opened)) << std::get<std::string>(opened);
        connection_ = std::get<std::shared_ptr<WaylandConnection>>(opened);
        const auto xDisplay = sharedSway().xDisplay();
        // The factory's argument is ignored; every cover finder it makes asks a new XwaylandView
        // for ownWindowRects in the area it is given.
        backend_ = std::make_shared<WlrScreencopyCaptureBackend>(queue_, connection_, [xDisplay](const std::vector<std::int64_t>&) {
            // The agent's own view of its windows on Xwayland; this process stands in for the agent.
            auto xwayland = std::make_shared<XwaylandView>(xDisplay);
            return WlrCoverFinder([xwayland](const GlobalRect& area) {
                std::vector<GlobalRect> rects;
                // Converting from double to integer truncates, so an area at 1280.0 becomes 1280.
                const X11Rect box{static_cast<std::int64_t>(area.x), static_cast<std::int64_t>(area.y),
                                  static_cast<std::int64_t>(area.width), static_cast<std::int64_t>(area.height)};
                for (const auto& r : xwayland->ownWindowRects(box)) {
                    rects.push_back({static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                                     static_cast<double>(r.height)});
                }
                return rects;
            });
        });
    }
    void TearDown() override {
        // Streams are stopped before the backend is dropped, so no stream outlives what it
        // captures from.
        for (auto& s : streams_) s->stopCapture();
        streams_.clear();
        backend_.reset();
        // What the queue still holds is let go there before the connection goes.
        std::mutex m;
        std::condition_variable cv;
        bool drained = false;
        // A marker task posted last; cv.wait_for with a predicate ignores spurious wakeups, and
        // the 10-second bound keeps a stuck queue from hanging the suite.
        queue_->post([&] {
            std::lock_guard guard(m);
            drained = true;
            cv.notify_all();
        });
        std::unique_lock guard(m);
        cv.wait_for(guard, 10s, [&] { return drained; });
    }

    std::vector<Display> displays() {
        std::mutex m;
        std::condition_variable cv;
        std::optional<ShareableContent> content;
        bool done = false;
        // The error argument is ignored; only whether content arrived matters here.
        backend_->content([&](std::optional<ShareableContent> c, std::optional<CaptureError>) {
            std::lock_guard guard(m);
            content = std::move(c);
            done = true;
            cv.notify_all();
        });
        std::unique_lock guard(m);
        cv.wait_for(guard, 10s, [&] { return done; });
        // Missing content, from an error or a 10-second timeout, gives an empty list, which each
        // test's size check then catches.
        return content ? orderedDisplays(*content) : std::vector<Display>{};
    }

    // A running stream of `display` at its own pixel size, excluding our process's windows.
    void startStream(const Display& display, FrameLog& log, double fps = 10) {
        // Asks for the display's own pixel size; the second output gives 1024x768 at the default
        // 10 fps.
        const auto configuration = streamConfiguration(display.pixelWidth, display.pixelHeight, 4096, fps);
        // The filter carries this process's id, the same pid XColourWindow writes into
        // _NET_WM_PID.
        auto made = backend_->makeStream({display.id, {getpid()}}, configuration, log.output());
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<CaptureStream>>(made));
        auto stream = std::get<std::shared_ptr<CaptureStream>>(made);
        std::mutex m;
        std::condition_variable cv;
        // Nested optional: an empty outer value means no answer yet, and an empty inner value
        // means the stream started without error.
        std::optional<std::optional<CaptureError>> result;
        stream->startCapture([&](std::optional<CaptureError> error) {
            std::lock_guard guard(m);
            result = error;
            cv.notify_all();
        });
        std::unique_lock guard(m);
        // An ASSERT here leaves only this helper, so the test goes on, and its later frame waits
        // then fail.
        ASSERT_TRUE(cv.wait_for(guard, 10s, [&] { return result.has_value(); }));
        ASSERT_FALSE(result->has_value()) << (*result)->description;
        // Kept, so that TearDown stops it.
        streams_.push_back(stream);
    }

    // A stream runs until TearDown stops it, so what it writes to lives as long as the test.
    FrameLog& newLog() { return logs_.emplace_back(); }

    // A deque, because emplace_back never moves its existing elements, so the references from
    // newLog and the this captured by output() stay valid.
    std::deque<FrameLog> logs_;
    std::shared_ptr<CaptureThread> queue_ = std::make_shared<CaptureThread>();
    std::shared_ptr<WaylandConnection> connection_;
    std::shared_ptr<WlrScreencopyCaptureBackend> backend_;
    std::vector<std::shared_ptr<CaptureStream>> streams_;
};

TEST_F(WlrCaptureTest, ListsTheOutputsInDisplayOrderWithTheirLayout) {
    const auto list = displays();
    ASSERT_EQ(list.size(), 2u);
    const struct {
        std::int64_t width, height;
        GlobalRect bounds;
        bool primary;
    } expected[] = {{1280, 800, {0, 0, 1280, 800}, true}, {1024, 768, {1280, 0, 1024, 768}, false}};
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].index, static_cast<std::int64_t>(i));
        EXPECT_EQ(list[i].pixelWidth, expected[i].width);
        EXPECT_EQ(list[i].pixelHeight, expected[i].height);
        EXPECT_EQ(list[i].cgBounds, expected[i].bounds);
        EXPECT_EQ(list[i].primary, expected[i].primary);
    }
}

TEST_F(WlrCaptureTest, FramesShowTheOutputAskedForAndThenOnlyWhatChanged) {
    Probe probe(sharedSway(), {"--paint", "HEADLESS-1=#ff0000", "--paint", "HEADLESS-2=#0000ff"}, "capture-wlr-probe.jsonl");
    ASSERT_TRUE(probe.ready());
    const auto list = displays();
    ASSERT_EQ(list.size(), 2u);
    const struct {
        std::size_t display;
        Pixel colour;
    } cases[] = {{0, red}, {1, blue}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        FrameLog& log = newLog();
        startStream(list[c.display], log);
        // Checks both the centre and the last pixel, so a frame caught before the probe window
        // covered the whole output does not count.
        const auto whole = log.waitFor([&](const Frame& f) {
            return f.at(f.width / 2, f.height / 2) == c.colour && f.at(f.width - 1, f.height - 1) == c.colour;
        });
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->width, list[c.display].pixelWidth);
        EXPECT_EQ(whole->height, list[c.display].pixelHeight);
    }

    // A small change on the first output: its frame names the rows that changed, and no frame came between
    // the still screen's last one and it.
    FrameLog& log = newLog();
    startStream(list[0], log);
    // (640, 400) is the centre of the 1280x800 first output.
    ASSERT_TRUE(log.waitFor([&](const Frame& f) { return f.at(640, 400) == red; }));
    // Frames so far, so the next check can tell whether a still screen produced any more.
    const auto before = log.frames().size();
    // The probe window covers the whole output, so the rect takes columns 600 to 679 and rows 300
    // to 339 of the output.
    ASSERT_TRUE(probe.paintRect("HEADLESS-1", 600, 300, 80, 40, "#00ff00"));
    // (640, 320) lies inside the new green rect.
    const auto changed = log.waitFor([&](const Frame& f) { return f.at(640, 320) == green; });
    ASSERT_TRUE(changed);
    const auto frames = log.frames();
    // Exactly one more frame: the change itself, with nothing sent while the screen was still.
    EXPECT_EQ(frames.size(), before + 1) << "frames of a still screen";
    EXPECT_EQ(changed->at(100, 100), red);
    EXPECT_FALSE(changed->history.changes.everything);
    ASSERT_FALSE(changed->history.changes.rects.empty());
    // Each changed rect must overlap rows 300 to 340: it ends at row 300 or below and starts at
    // row 340 or above.
    for (const auto& r : changed->history.changes.rects) {
        EXPECT_GE(r.y + r.height, 300);
        EXPECT_LE(r.y, 340);
    }
    // Saves the output as sway sees it, next to the test's other files.
    sharedSway().screenshot("capture-wlr-change.png", "HEADLESS-1");
}

TEST_F(WlrCaptureTest, OurOwnWindowsThatTakeInputArePaintedOverAndTheDesktopComesBackWhenTheyGo) {
    Probe probe(sharedSway(), {"--paint", "HEADLESS-1=#ff0000", "--paint", "HEADLESS-2=#0000ff"}, "capture-wlr-own-probe.jsonl");
    ASSERT_TRUE(probe.ready());
    const auto list = displays();
    ASSERT_EQ(list.size(), 2u);
    FrameLog& log = newLog();
    startStream(list[1], log);
    // (500, 400) lies inside the blue window that covers the 1024x768 second output.
    ASSERT_TRUE(log.waitFor([&](const Frame& f) { return f.at(500, 400) == blue; }));

    // On the second output, 1280 + 200 = 1480 in the layout.
    // A window of this process stands in for the agent's.
    XColourWindow window(sharedSway().xDisplay(), 1480, 100, 300, 200, 0xffffff);
    ASSERT_TRUE(window.open());
    const auto shot = [&] { return sharedSway().screenshot("capture-wlr-own-window.png", "HEADLESS-2"); };
    // sway's own screenshot shows the window even though the capture hides it. Output pixel (350,
    // 200) is layout (1630, 300), inside the window's span of 1480 to 1779 by 100 to 299.
    ASSERT_TRUE(waitFor([&] { return shot().pixelColor(350, 200) == QColor(Qt::white); })) << "the window is not on screen";
    // A click-through one (as the annotation overlay is) stays in the picture.
    XColourWindow clickThrough(sharedSway().xDisplay(), 1880, 400, 100, 100, 0x00ff00);
    ASSERT_TRUE(clickThrough.open());
    clickThrough.makeClickThrough();
    // (350, 200) turns grey where the window that takes input was. (650, 450) is layout (1930,
    // 450), inside the click-through window's span of 1880 to 1979 by 400 to 499, which must stay
    // green.
    const auto erased = log.waitFor([&](const Frame& f) { return f.at(350, 200) == grey && f.at(650, 450) == green; });
    ASSERT_TRUE(erased);
    // (199, 200) is one pixel left of the window's output x of 200, so the grey must stop exactly
    // at its edge.
    EXPECT_EQ(erased->at(199, 200), blue);
    EXPECT_EQ(erased->at(500, 400), blue);

    window.unmap();
    // Blue again at the window's spot shows that the painting-over follows the window once it is
    // unmapped.
    EXPECT_TRUE(log.waitFor([&](const Frame& f) { return f.at(350, 200) == blue; }));
}

TEST(WlrCaptureLossTest, ACompositorThatGoesStopsTheStreamOnceAndTakesTheRightsWithIt) {
    // A session of its own, which the test ends as a crash would.
    SwaySession sway;
    ASSERT_TRUE(sway.running());
    auto opened = WaylandConnection::open(sway.waylandDisplay());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WaylandConnection>>(opened));
    const auto connection = std::get<std::shared_ptr<WaylandConnection>>(opened);
    const auto queue = std::make_shared<CaptureThread>();
    // No cover finder is given here, and the stream below excludes no pids.
    WlrScreencopyCaptureBackend backend(queue, connection);
    WlrootsPermissions permissions(connection);
    // Both rights are reported as held while the connection is alive.
    EXPECT_TRUE(permissions.screenCaptureGranted());
    EXPECT_TRUE(permissions.accessibilityTrusted(false));

    FrameLog log;
    const auto output = connection->outputs().front();
    // Streams the first output the connection lists, at that output's own size.
    auto made = backend.makeStream({output.id, {}}, streamConfiguration(output.width, output.height, 4096, 10), log.output());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<CaptureStream>>(made));
    const auto stream = std::get<std::shared_ptr<CaptureStream>>(made);
    // The start result is ignored; the wait for a first frame below stands in for it.
    stream->startCapture([](std::optional<CaptureError>) {});
    ASSERT_TRUE(log.waitFor([](const Frame&) { return true; }));

    // Ends the compositor while the stream is running.
    sway.kill();
    // Waits until the stream reports that it has stopped.
    ASSERT_TRUE(waitFor([&] { return !log.stops().empty(); }));
    const auto frames = log.frames().size();
    EXPECT_EQ(log.stops().front(), (CaptureError{"wayland", 1, "Mất kết nối với màn hình Wayland."}));
    // Once the connection is lost, both permission answers turn false, with no further call on the
    // permissions object.
    EXPECT_TRUE(connection->lost());
    EXPECT_FALSE(permissions.screenCaptureGranted());
    EXPECT_FALSE(permissions.accessibilityTrusted(false));
    // A listing now fails the same way, and the stream stays quiet.
    std::optional<CaptureError> listing;
    std::mutex m;
    // The listing must answer with an error rather than never answering.
    backend.content([&](std::optional<ShareableContent>, std::optional<CaptureError> error) {
        std::lock_guard guard(m);
        listing = error;
    });
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard guard(m);
        return listing.has_value();
    }));
    // Stopping after the loss must add no second stop and no frame, which the two counts below
    // check against the values taken earlier.
    stream->stopCapture();
    EXPECT_EQ(log.stops().size(), 1u);
    EXPECT_EQ(log.frames().size(), frames);
}

}  // namespace
}  // namespace ondrava::test
