/*
 * Runs the X11 screen capture end to end against a private Xvfb server and checks the JPEG frames
 * it sends. A fixture declares three RandR monitors, wires a CaptureThread, X11CaptureBackend,
 * ScreenCapturer and SplicingJpegEncoder together, and stores every sent message and stop reason
 * under one mutex. Tests draw through their own X connection (Painter), start a stream, then pump
 * the ManualQueue while decoding messages with FrameCodec and TurboJPEG until one shows an
 * expected colour at a pixel. start must return before any frame check, and counting messages
 * before a change lets frameShowing skip older frames. Two tests outside the fixture start their
 * own servers, one with an extension disabled and one that is shut down mid-stream.
 */
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <unistd.h>

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <turbojpeg.h>

#include "agent_core/screen/FrameCodec.h"
#include "app/screen/CaptureThread.h"
#include "app/screen/ScreenCapturer.h"
#include "app/screen/SplicingJpegEncoder.h"
#include "fakes/ManualQueue.h"
#include "platform/x11/X11CaptureBackend.h"
#include "platform/x11/X11CaptureSetup.h"
#include "platform/x11/X11OwnWindowRegistry.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;

// Channel values 0 to 255 as TurboJPEG writes them for TJPF_RGB.
struct Rgb {
    int r, g, b;
};

// Pixels are packed row-major at 3 bytes each with no row padding, since decode passes a pitch of
// 0 to tjDecompress2, which means width times 3.
struct Frame {
    JsonObject header;
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;

    // Does no bounds checking, so callers test x < width and y < height first; for example, (2, 1)
    // in a 640-wide frame reads bytes starting at (640 + 2) * 3 = 1926.
    Rgb at(int x, int y) const {
        const auto* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

::testing::AssertionResult near(const Rgb& got, const Rgb& want) {
    // Each channel may differ by up to 24, which absorbs JPEG loss and 4:2:0 chroma averaging at
    // colour edges.
    const int tolerance = 24;
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << ") want (" << want.r
                                         << "," << want.g << "," << want.b << ")";
}

// On a message FrameCodec cannot read, or a JPEG that fails, it records a non-fatal failure and
// still returns a frame, with width 0 when nothing decoded, so the callers' bounds checks reject
// it.
Frame decode(const std::string& message) {
    Frame frame;
    const auto read = FrameCodec::read(message);
    if (!read) {
        ADD_FAILURE() << "not a frame";
        return frame;
    }
    frame.header = read->header;
    // A fresh decompressor per call keeps decode free of shared state, so it can run inside any
    // wait loop.
    tjhandle handle = tjInitDecompress();
    const auto* jpeg = reinterpret_cast<const unsigned char*>(message.data() + read->jpegOffset);
    const auto size = static_cast<unsigned long>(message.size() - read->jpegOffset);
    int subsampling = 0, colorspace = 0;
    // The header is read first so the output buffer can be sized before decompressing.
    if (tjDecompressHeader3(handle, jpeg, size, &frame.width, &frame.height, &subsampling, &colorspace) == 0) {
        // Three bytes per pixel: a 640x480 frame needs 921600 bytes.
        frame.rgb.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
        if (tjDecompress2(handle, jpeg, size, frame.rgb.data(), frame.width, 0, frame.height, TJPF_RGB, 0) != 0) {
            ADD_FAILURE() << "JPEG does not decode";
        }
        // Every frame the capture sends is expected to use 4:2:0 chroma subsampling.
        EXPECT_EQ(subsampling, TJSAMP_420);
    } else {
        ADD_FAILURE() << "no JPEG header";
    }
    tjDestroy(handle);
    return frame;
}

// A client of the test's own: draws on the root window and makes windows.
class Painter {
public:
    // Opens a separate connection from the capture backend's, so everything drawn here reaches the
    // server as another client's requests; ok() reports whether it opened.
    explicit Painter(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~Painter() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    // The colour goes straight in as a pixel value; the tests pass 0xRRGGBB and read the same
    // colours back on their 24-bit screens.
    void fillRoot(int x, int y, int w, int h, unsigned long rgb) {
        GC gc = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
        XSetForeground(display_, gc, rgb);
        XFillRectangle(display_, DefaultRootWindow(display_), gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFreeGC(display_, gc);
        // XSync waits until the server has handled the fill, so a frame check that follows cannot
        // race a request still queued in Xlib.
        XSync(display_, False);
    }

    // A plain window of one colour, a child of `parent` (the root by default); tagged with a process id when
    // given.
    Window window(int x, int y, int w, int h, unsigned long rgb, std::optional<long> pid = std::nullopt,
                  Window parent = 0) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = rgb;
        // Override-redirect keeps a window manager from reparenting or repositioning the window,
        // so it lands exactly at the given root coordinates.
        attributes.override_redirect = True;
        const Window window = XCreateWindow(display_, parent ? parent : DefaultRootWindow(display_), x, y,
                                            static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
        if (pid) {
            const unsigned long value = static_cast<unsigned long>(*pid);
            // Format-32 property data is passed to Xlib as an array of C longs, which is why the
            // pid is copied into an unsigned long first.
            XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        }
        // Mapped on top of the stacking order, so later windows cover earlier ones.
        XMapRaised(display_, window);
        XSync(display_, False);
        return window;
    }

    // Fills a rectangle of a window (the root by default) with one colour.
    void fill(Window target, int x, int y, int w, int h, unsigned long rgb) {
        GC gc = XCreateGC(display_, target, 0, nullptr);
        XSetForeground(display_, gc, rgb);
        XFillRectangle(display_, target, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFreeGC(display_, gc);
        XSync(display_, False);
    }

    // Fills a rectangle of a window with noise drawn from `seed`, so that every pixel counts.
    void noise(Window target, int x, int y, int w, int h, unsigned seed) {
        const int screen = DefaultScreen(display_);
        XImage* image = XCreateImage(display_, DefaultVisual(display_, screen),
                                     static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, 0, nullptr,
                                     static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
        // XCreateImage was given no data, so the pixel buffer is allocated here at bytes_per_line
        // per row; XDestroyImage releases it along with the image.
        image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * h));
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < w; ++col) {
                // A linear congruential step per pixel, so each seed gives its own reproducible
                // pattern and no two changes in a test draw the same pixels.
                seed = seed * 1664525u + 1013904223u;
                // Shifting right by 8 drops the low bits, which repeat with short periods in a
                // power-of-two congruential generator.
                XPutPixel(image, col, row, seed >> 8);
            }
        }
        GC gc = XCreateGC(display_, target, 0, nullptr);
        XPutImage(display_, target, gc, image, 0, 0, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFreeGC(display_, gc);
        XDestroyImage(image);
        XSync(display_, False);
    }

    ::Display* display() const { return display_; }

private:
    ::Display* display_;
};

// Paints the same pixels into a window again and again from a client of its own, until destroyed: the
// screen keeps reporting drawing without changing, so the capture never takes its periodic look at
// everything, which would hide a change it failed to pick up.
class Repainter {
public:
    // The thread draws a 4x4 block in 0x123456 at (x, y) of target every 50 ms through its own
    // connection until the destructor stops it; if the display fails to open it ends at once.
    Repainter(const std::string& display, Window target, int x, int y)
        : thread_([this, display, target, x, y] {
              ::Display* own = XOpenDisplay(display.c_str());
              if (!own) return;
              GC gc = XCreateGC(own, target, 0, nullptr);
              XSetForeground(own, gc, 0x123456);
              // The lock is held while drawing and released only inside wait_for, so stop_ is read
              // and written under it.
              std::unique_lock guard(lock_);
              while (!stop_) {
                  XFillRectangle(own, target, gc, x, y, 4, 4);
                  XSync(own, False);
                  // The predicate makes a notify that arrives before the wait still end the loop,
                  // because stop_ is already true when wait_for checks it.
                  wake_.wait_for(guard, std::chrono::milliseconds(50), [this] { return stop_; });
              }
              XFreeGC(own, gc);
              XCloseDisplay(own);
          }) {}
    // stop_ is set under the lock, so the thread cannot miss it between checking the predicate and
    // going to sleep; join waits for it to free its GC and close its display.
    ~Repainter() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    // Declared last so the mutex, condition variable and flag are already constructed when the
    // thread starts running the lambda.
    std::thread thread_;
};

// What a compositing manager does first when it starts: redirect every child of the root by hand, which
// fails when another client redirects one of them by hand. Gives the X error code, Success when none.
int redirectAllByHand(::Display* d) {
    // These are static because a lambda converted to an XErrorHandler function pointer cannot
    // capture, so it can reach only static state.
    static ::Display* watched = nullptr;
    static int code = Success;
    static XErrorHandler previous = nullptr;
    watched = d;
    code = Success;
    // Errors from other connections go to whichever handler was installed before; only this
    // connection's error code is recorded.
    previous = XSetErrorHandler([](::Display* display, XErrorEvent* event) -> int {
        if (display != watched) return previous ? previous(display, event) : 0;
        code = event->error_code;
        return 0;
    });
    XCompositeRedirectSubwindows(d, DefaultRootWindow(d), CompositeRedirectManual);
    // XSync makes the server answer the redirect request before the handler is swapped back, so
    // any error it raises lands in `code`.
    XSync(d, False);
    // Restores the previous handler so later X errors in the process are handled as before.
    XSetErrorHandler(previous);
    return code;
}

// Three monitors side by side on one 3000x1200 screen: LEFT at the origin, MID holding the screen's output,
// RIGHT lower down.
class CaptureX11Test : public ::testing::Test {
protected:
    // Each monitor string reads width/millimetres x height/millimetres + x + y; MID is tied to the
    // output named "screen" while LEFT and RIGHT have no output.
    void SetUp() override {
        ASSERT_TRUE(xvfb.running());
        ASSERT_EQ(xvfb.run({"xrandr", "--setmonitor", "MID", "1200/300x1000/250+1000+0", "screen"}), 0);
        ASSERT_EQ(xvfb.run({"xrandr", "--setmonitor", "LEFT", "1000/250x1000/250+0+0", "none"}), 0);
        ASSERT_EQ(xvfb.run({"xrandr", "--setmonitor", "RIGHT", "800/200x600/150+2200+100", "none"}), 0);
        // The CaptureThread is shared by the backend and the capturer; results the capturer posts
        // to `main` run only when the test pumps that queue.
        capture = std::make_shared<CaptureThread>();
        backend = std::make_shared<X11CaptureBackend>(capture, xvfb.display());
        capturer = ScreenCapturer::create(main, capture, backend, std::make_shared<SplicingJpegEncoder>());
        // Messages are stored under `lock` because the tests read them while the stream keeps
        // sending.
        capturer->setSend([this](std::string message) {
            std::lock_guard guard(lock);
            messages.push_back(std::move(message));
            return true;
        });
        capturer->setOnStopped([this](const std::string& reason) {
            std::lock_guard guard(lock);
            stoppedReasons.push_back(reason);
        });
    }

    // Stops the stream before dropping the capturer, then releases the objects in reverse of the
    // order SetUp made them.
    void TearDown() override {
        if (capturer) capturer->stop();
        capturer.reset();
        backend.reset();
        capture.reset();
    }

    // Waits up to the timeout, running main's pending tasks between checks, so callbacks the
    // capturer posts to main run on the test thread.
    bool wait(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
        return test::waitFor(condition, timeout, [this] { main->runPending(); });
    }

    // Gives the started display, or nothing when the start callback does not arrive within the
    // wait or reports a CaptureError, which also fails the test.
    std::optional<Display> start(std::int64_t monitor, std::int64_t maxWidth = 1920, double quality = 0.85) {
        std::optional<std::variant<Display, CaptureError>> result;
        // The callback writes into the local `result` by reference; the wait below returns only
        // after it has set it or the timeout passes.
        capturer->start(monitor, 5, maxWidth, quality, [&](auto r) { result = std::move(r); });
        if (!wait([&] { return result.has_value(); })) return std::nullopt;
        if (auto* error = std::get_if<CaptureError>(&*result)) {
            ADD_FAILURE() << error->description;
            return std::nullopt;
        }
        return std::get<Display>(*result);
    }

    std::size_t count() {
        std::lock_guard guard(lock);
        return messages.size();
    }
    std::string message(std::size_t i) {
        std::lock_guard guard(lock);
        return messages.at(i);
    }
    // The first frame sent after `after` messages whose pixel at (x, y) is near `want`.
    std::optional<Frame> frameShowing(std::size_t after, int x, int y, Rgb want) {
        std::optional<Frame> found;
        std::size_t next = after;
        wait([&] {
            // `next` lives outside the lambda, so each message is decoded once however many times
            // the wait polls.
            while (next < count()) {
                Frame f = decode(message(next++));
                // The bounds check guards against frames of another size and against failed
                // decodes, whose width is 0.
                if (x < f.width && y < f.height && near(f.at(x, y), want)) {
                    found = std::move(f);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // A 3000x1200 screen holds all three monitors: RIGHT ends at 2200 + 800 = 3000, and LEFT and
    // MID are 1000 tall.
    test::XvfbServer xvfb{"3000x1200x24"};
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::shared_ptr<CaptureThread> capture;
    std::shared_ptr<X11CaptureBackend> backend;
    std::shared_ptr<ScreenCapturer> capturer;
    std::mutex lock;
    std::vector<std::string> messages;
    std::vector<std::string> stoppedReasons;
};

TEST_F(CaptureX11Test, MonitorsComeInDisplayOrderWithRootBounds) {
    struct Case {
        const char* what;
        bool primaryRight;
        std::vector<std::pair<std::string, GlobalRect>> expected;
    };
    // Without a primary the monitors are ordered by left edge; in the second case RIGHT, marked
    // primary, comes first and the rest follow by left edge.
    const Case cases[] = {
        {"no primary: the monitor at the origin leads",
         false,
         {{"LEFT", {0, 0, 1000, 1000}}, {"MID", {1000, 0, 1200, 1000}}, {"RIGHT", {2200, 100, 800, 600}}}},
        {"primary first, then by left edge",
         true,
         {{"RIGHT", {2200, 100, 800, 600}}, {"LEFT", {0, 0, 1000, 1000}}, {"MID", {1000, 0, 1200, 1000}}}},
    };
    Painter painter(xvfb.display());
    ASSERT_TRUE(painter.ok());
    for (const auto& c : cases) {
        if (c.primaryRight) {
            // RIGHT is deleted and declared again with a leading asterisk, which marks it as the
            // primary monitor.
            ASSERT_EQ(xvfb.run({"xrandr", "--delmonitor", "RIGHT"}), 0);
            ASSERT_EQ(xvfb.run({"xrandr", "--setmonitor", "*RIGHT", "800/200x600/150+2200+100", "none"}), 0);
        }
        const auto display = start(0);
        ASSERT_TRUE(display) << c.what;
        const auto& displays = capturer->displays();
        ASSERT_EQ(displays.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < displays.size(); ++i) {
            // Passing True looks the name up without creating it, so the display id must equal the
            // atom naming the monitor.
            const Atom name = XInternAtom(painter.display(), c.expected[i].first.c_str(), True);
            EXPECT_EQ(displays[i].id, name) << c.what << " #" << i;
            EXPECT_EQ(displays[i].index, static_cast<std::int64_t>(i));
            EXPECT_EQ(displays[i].cgBounds, c.expected[i].second) << c.what << " #" << i;
            EXPECT_EQ(displays[i].pixelWidth, c.expected[i].second.width);
            EXPECT_EQ(displays[i].pixelHeight, c.expected[i].second.height);
            // Index 0 is expected to be reported primary in both cases, including the one where no
            // monitor is marked primary.
            EXPECT_EQ(displays[i].primary, i == 0) << c.what << " #" << i;
        }
        // Stopped so the next case starts a fresh stream that reads the changed monitor set.
        capturer->stop();
    }
}

TEST_F(CaptureX11Test, FrameOfAMonitorAwayFromTheOriginShowsWhatIsDrawnThere) {
    Painter painter(xvfb.display());
    ASSERT_TRUE(painter.ok());
    painter.fillRoot(0, 0, 3000, 1200, 0x00FF00);        // everything else green
    painter.fillRoot(2200, 100, 400, 600, 0xFF0000);     // RIGHT: left half red
    painter.fillRoot(2600, 100, 400, 600, 0x0000FF);     // RIGHT: right half blue
    painter.fillRoot(2200, 100, 100, 100, 0xFFFFFF);     // RIGHT: white top-left corner

    // RIGHT is 800x600, so a maximum width of 640 scales it by 0.8 to 640x480.
    const auto display = start(2, 640);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->cgBounds, (GlobalRect{2200, 100, 800, 600}));
    // The blue half covers monitor x 400 to 800, which is frame x 320 to 640, so (480, 240) is in
    // it; (160, 240) lands in the red half.
    const auto frame = frameShowing(0, 480, 240, {0, 0, 255});
    ASSERT_TRUE(frame) << "no frame of the blue half";
    EXPECT_EQ(frame->width, 640);
    EXPECT_EQ(frame->height, 480);
    EXPECT_EQ(frame->header.integer("w"), 640);
    EXPECT_EQ(frame->header.integer("h"), 480);
    EXPECT_EQ(frame->header.integer("mon"), 2);
    EXPECT_EQ(frame->header.integer("mons"), 3);
    EXPECT_TRUE(near(frame->at(160, 240), {255, 0, 0}));
    // The 100x100 white corner scales to 80x80, so (30, 30) is inside it and (120, 30) is past it
    // in red.
    EXPECT_TRUE(near(frame->at(30, 30), {255, 255, 255}));
    EXPECT_TRUE(near(frame->at(120, 30), {255, 0, 0}));

    // Turning the right half yellow is a change on the streamed monitor, which must produce a
    // frame of its own.
    painter.fillRoot(2600, 100, 400, 600, 0xFFFF00);
    const auto changed = frameShowing(count(), 480, 240, {255, 255, 0});
    ASSERT_TRUE(changed) << "a change on the monitor is sent";
    // A frame that carries a change is expected to have a header "p" of 0 or more.
    EXPECT_GT(changed->header.number("p"), -1);
}

TEST_F(CaptureX11Test, StillScreenSendsNothingNewUntilTheResend) {
    Painter painter(xvfb.display());
    ASSERT_TRUE(painter.ok());
    painter.fillRoot(1000, 0, 1200, 1000, 0x336699);
    // MID is 1200 wide and the maximum width is 1200, so the frame is sent unscaled.
    ASSERT_TRUE(start(1, 1200));
    ASSERT_TRUE(frameShowing(0, 600, 500, {0x33, 0x66, 0x99}));
    // The index of the newest message once the colour has shown; the screen is not touched after
    // it.
    const std::size_t first = count() - 1;
    ASSERT_TRUE(wait([&] { return count() > first + 1; }));
    const auto a = FrameCodec::read(message(first));
    const auto b = FrameCodec::read(message(first + 1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->header.number("p"), 0) << "the next message is the resend of the same image";
    EXPECT_EQ(*b->header.integer("seq"), *a->header.integer("seq") + 1);
    // The header "t" of the resent message is at least 2900 greater than the previous message's.
    EXPECT_GE(*b->header.number("t") - *a->header.number("t"), 2900);
    // The resend carries the same JPEG bytes, not a new encoding of the screen.
    EXPECT_EQ(message(first + 1).substr(b->jpegOffset), message(first).substr(a->jpegOffset));
}

// Small changes one after another, each scaled on its own into the kept image, leave the image that scaling
// the whole screen again gives: on the bare desktop and beneath our overlay.
TEST_F(CaptureX11Test, SmallChangesLeaveTheImageAWholeScaleGives) {
    struct Change {
        const char* what;
        int x, y, w, h;  // on MID, 1200x1000, sent at 640x534
    };
    const Change changes[] = {
        {"the whole monitor", 0, 0, 1200, 1000}, {"top-left pixel", 0, 0, 1, 1},
        {"bottom-right pixel", 1199, 999, 1, 1},  {"right column", 1199, 0, 1, 1000},
        {"bottom row", 0, 999, 1200, 1},          {"odd-sized block", 301, 257, 37, 13},
        {"a typed glyph", 500, 600, 7, 11},       {"the next glyph", 508, 600, 7, 11},
        {"bottom-right block", 1163, 987, 37, 13},
    };
    // Each scenario repeats every change: drawing on the bare root, into another client's window
    // beneath a full-monitor window of ours, and beside and beneath a bar of ours.
    enum class Ours { none, overlay, bar };
    for (const Ours ours : {Ours::none, Ours::overlay, Ours::bar}) {
        const char* what = ours == Ours::overlay ? "beneath our overlay"
                           : ours == Ours::bar   ? "beside and beneath our bar"
                                                 : "bare desktop";
        Painter painter(xvfb.display());
        ASSERT_TRUE(painter.ok());
        Window target = DefaultRootWindow(painter.display());
        // Changes are given in MID coordinates and shifted by this offset into the target's
        // coordinates, which is 0 when the target is a window placed at MID's origin.
        int left = 1000;  // MID's left edge in the target's coordinates
        if (ours == Ours::overlay) {
            // Both windows cover MID exactly; ours, tagged with this process id, lies on top, so
            // the changes drawn into the black window are hidden only by our own window.
            target = painter.window(1000, 0, 1200, 1000, 0x000000);  // another client's window, drawn into
            left = 0;
            painter.window(1000, 0, 1200, 1000, 0x00FF00, getpid());  // like the annotation overlay
        }
        // Like the stop bar: across the rows the glyphs are typed in, over the second one's right part.
        if (ours == Ours::bar) painter.window(1000 + 510, 590, 300, 40, 0x00FF00, getpid());
        // Puts the pointer on MID at its (600, 500) before the stream starts.
        XWarpPointer(painter.display(), None, DefaultRootWindow(painter.display()), 0, 0, 0, 0, 1600, 500);
        ASSERT_TRUE(start(1, 640)) << what;
        ASSERT_TRUE(wait([&] { return count() > 0; })) << what;

        // After each change a mark in the corner flips colour; the frame that shows it holds the change.
        painter.fill(target, left + 600, 900, 4, 4, 0x123456);
        std::optional<Repainter> repainter(std::in_place, xvfb.display(), target, left + 600, 900);
        unsigned seed = 2;
        for (const auto& c : changes) {
            painter.noise(target, left + c.x, c.y, c.w, c.h, seed);
            // With seeds starting at 2, this runs on the fourth change, the right column, so the
            // pointer moves to MID (700, 600) while that change is made.
            if (seed == 5) XWarpPointer(painter.display(), None, DefaultRootWindow(painter.display()), 0, 0, 0, 0, 1700, 600);
            // The 24x24 mark at MID (40, 40) scales by 640/1200 to about frame x and y 21 to 34,
            // so frame (27, 27) lies inside it; odd seeds paint it white, even seeds magenta.
            painter.fill(target, left + 40, 40, 24, 24, seed % 2 ? 0xFFFFFF : 0xFF00FF);
            // The expected green channel follows the seed's parity: seed 2 wants (255, 0, 255),
            // seed 3 wants (255, 255, 255).
            ASSERT_TRUE(frameShowing(count(), 27, 27, {255, seed % 2 ? 255 : 0, 255})) << what << ": " << c.what;
            ++seed;
        }
        // The repainting stops before the comparison so nothing keeps reporting drawing while the
        // rescaled frame is taken.
        repainter.reset();
        const std::string last = message(count() - 1);

        // Unchanged settings given again make the stream scale everything afresh.
        const std::size_t before = count();
        // Giving the unchanged width of 640 again makes the stream scale the whole monitor afresh;
        // the first later message with a header "p" above 0 is taken as that frame.
        capturer->update(640, std::nullopt);
        std::optional<std::size_t> rescaled;
        ASSERT_TRUE(wait([&] {
            for (std::size_t i = before; !rescaled && i < count(); ++i) {
                if (FrameCodec::read(message(i))->header.number("p") > 0) rescaled = i;
            }
            return rescaled.has_value();
        })) << what;
        const auto kept = FrameCodec::read(last);
        const auto whole = FrameCodec::read(message(*rescaled));
        ASSERT_TRUE(kept && whole);
        EXPECT_EQ(kept->header.integer("w"), 640);
        // The frames must match byte for byte, so any pixel left stale or scaled differently by
        // the small updates fails the case.
        EXPECT_TRUE(last.substr(kept->jpegOffset) == message(*rescaled).substr(whole->jpegOffset))
            << what << ": the last frame differs from the whole screen scaled again";
        capturer->stop();
    }
}

TEST_F(CaptureX11Test, OwnWindowsAreLeftOutAndWhatIsBeneathShows) {
    // Three ways a window counts as ours: it carries our process id, it is listed in
    // X11OwnWindowRegistry, or a child of it carries our process id, as when a window manager
    // frames a client.
    enum class Mark { processId, registered, clientInFrame };
    struct Case {
        const char* what;
        Mark mark;
    };
    for (const auto& c : {Case{"window with our process id", Mark::processId}, Case{"registered window", Mark::registered},
                          Case{"our client inside a window manager's frame", Mark::clientInFrame}}) {
        Painter painter(xvfb.display());
        ASSERT_TRUE(painter.ok());
        painter.fillRoot(0, 0, 3000, 1200, 0x000000);
        const Window beneath = painter.window(0, 0, 600, 600, 0xFF0000);  // another client's
        const Window ours = painter.window(100, 100, 300, 300, 0x00FF00,
                                           c.mark == Mark::processId ? std::optional<long>(getpid()) : std::nullopt);
        if (c.mark == Mark::registered) X11OwnWindowRegistry::shared().add(ours);
        if (c.mark == Mark::clientInFrame) painter.window(10, 30, 280, 260, 0x00FFFF, getpid(), ours);

        // LEFT is 1000x1000 and the maximum width is 1000, so frame coordinates equal root
        // coordinates here.
        ASSERT_TRUE(start(0, 1000)) << c.what;
        const auto frame = frameShowing(count(), 250, 250, {255, 0, 0});
        ASSERT_TRUE(frame) << c.what << ": the window beneath shows through ours";
        EXPECT_TRUE(near(frame->at(50, 50), {255, 0, 0})) << c.what;
        EXPECT_TRUE(near(frame->at(800, 800), {0, 0, 0})) << c.what;

        // Moved half over the bare desktop, our window is still absent; a mark drawn elsewhere makes the
        // next frame.
        XMoveWindow(painter.display(), ours, 450, 450);
        XSync(painter.display(), False);
        // A white mark away from both windows makes the capture send a frame after the move.
        painter.fillRoot(900, 900, 50, 50, 0xFFFFFF);
        const auto moved = frameShowing(count(), 925, 925, {255, 255, 255});
        ASSERT_TRUE(moved) << c.what;
        EXPECT_TRUE(near(moved->at(500, 500), {255, 0, 0})) << c.what;
        EXPECT_TRUE(near(moved->at(700, 700), {0, 0, 0})) << c.what << ": our window is absent over the desktop too";

        capturer->stop();
        // Each case removes the window from the shared registry and destroys both windows, so the
        // next case starts with none of them.
        X11OwnWindowRegistry::shared().remove(ours);
        XDestroyWindow(painter.display(), ours);
        XDestroyWindow(painter.display(), beneath);
        XSync(painter.display(), False);
    }
}

TEST_F(CaptureX11Test, OwnOverlayOverTheWholeMonitorShowsTheDesktopBeneath) {
    Painter painter(xvfb.display());
    ASSERT_TRUE(painter.ok());
    const Window red = painter.window(0, 0, 600, 600, 0xFF0000);
    const Window blue = painter.window(700, 700, 200, 200, 0x0000FF);
    // Covers all of LEFT above the other two windows, so every pixel in the frame has to come from
    // beneath it.
    painter.window(0, 0, 1000, 1000, 0x00FF00, getpid());  // like the annotation overlay, on top of everything

    ASSERT_TRUE(start(0, 1000));
    const auto frame = frameShowing(0, 300, 300, {255, 0, 0});
    ASSERT_TRUE(frame) << "the desktop shows through our overlay";
    EXPECT_TRUE(near(frame->at(800, 800), {0, 0, 255}));
    // (650, 650) lies between the red and blue windows, where the black desktop shows.
    EXPECT_TRUE(near(frame->at(650, 650), {0, 0, 0}));

    // Moving blue to x 100 to 300, y 700 to 900 puts frame (200, 800) in it and leaves (800, 800)
    // bare.
    XMoveWindow(painter.display(), blue, 100, 700);
    XSync(painter.display(), False);
    const auto moved = frameShowing(count(), 200, 800, {0, 0, 255});
    ASSERT_TRUE(moved) << "windows moving beneath the overlay are sent";
    EXPECT_TRUE(near(moved->at(800, 800), {0, 0, 0}));

    GC gc = XCreateGC(painter.display(), red, 0, nullptr);
    XSetForeground(painter.display(), gc, 0xFFFFFF);
    // Drawing straight into the red window beneath the overlay must reach the frame too: white at
    // (200, 200) to (300, 300), red still around it.
    XFillRectangle(painter.display(), red, gc, 200, 200, 100, 100);
    XFreeGC(painter.display(), gc);
    XSync(painter.display(), False);
    const auto drawn = frameShowing(count(), 250, 250, {255, 255, 255});
    ASSERT_TRUE(drawn) << "drawing beneath the overlay is sent";
    EXPECT_TRUE(near(drawn->at(100, 100), {255, 0, 0}));
}

TEST_F(CaptureX11Test, BackgroundPaintedOnTheRootShowsBeneathOurWindows) {
    // Set on the root window itself, as xsetroot does, with no _XROOTPMAP_ID published.
    Painter painter(xvfb.display());
    ASSERT_TRUE(painter.ok());
    ::Display* d = painter.display();
    const Window root = DefaultRootWindow(d);
    // A 200x1 tile whose left 100 pixels are one colour and right 100 another; tiled from the
    // root's origin, x mod 200 picks the colour.
    const Pixmap tile = XCreatePixmap(d, root, 200, 1, static_cast<unsigned>(DefaultDepth(d, 0)));
    GC gc = XCreateGC(d, tile, 0, nullptr);
    XSetForeground(d, gc, 0x20A060);
    XFillRectangle(d, tile, gc, 0, 0, 100, 1);
    XSetForeground(d, gc, 0xA02060);
    XFillRectangle(d, tile, gc, 100, 0, 100, 1);
    XFreeGC(d, gc);
    XSetWindowBackgroundPixmap(d, root, tile);
    // The root keeps its background after the pixmap is freed; XClearWindow then repaints the root
    // with the new tile.
    XFreePixmap(d, tile);
    XClearWindow(d, root);
    XSync(d, False);
    painter.window(300, 300, 200, 200, 0xFF0000);
    // Covers all of LEFT, so both background stripes and the red window must show through it.
    const Window ours = painter.window(0, 0, 1000, 1000, 0x00FF00, getpid());

    ASSERT_TRUE(start(0, 1000));
    const auto frame = frameShowing(0, 400, 400, {255, 0, 0});
    ASSERT_TRUE(frame) << "the other window shows through ours";
    // x 50 falls in the tile's first half, x 150 in its second, and x 950 too since 950 mod 200 =
    // 150.
    EXPECT_TRUE(near(frame->at(50, 700), {0x20, 0xA0, 0x60}));
    EXPECT_TRUE(near(frame->at(150, 700), {0xA0, 0x20, 0x60}));
    EXPECT_TRUE(near(frame->at(950, 100), {0xA0, 0x20, 0x60}));

    // The background changed under our window shows in the next frame.
    XSetWindowBackground(d, root, 0x2060A0);
    XClearWindow(d, root);
    XSync(d, False);
    const auto changed = frameShowing(count(), 150, 700, {0x20, 0x60, 0xA0});
    ASSERT_TRUE(changed) << "a new background is sent";
    EXPECT_TRUE(near(changed->at(400, 400), {255, 0, 0}));
    // A compositing manager that starts now can still redirect every window by hand.
    EXPECT_EQ(redirectAllByHand(d), Success);
    XDestroyWindow(d, ours);
    XSync(d, False);
}

TEST_F(CaptureX11Test, UpdateAndSwitchReachTheRunningStream) {
    Painter painter(xvfb.display());
    ASSERT_TRUE(painter.ok());
    painter.fillRoot(0, 0, 1000, 1000, 0x00FF00);     // LEFT
    painter.fillRoot(1000, 0, 1200, 1000, 0xFF0000);  // MID
    const auto display = start(0, 1000);
    ASSERT_TRUE(display);
    const auto first = frameShowing(0, 500, 500, {0, 255, 0});
    ASSERT_TRUE(first);
    // LEFT is 1000 wide and the limit is 1000, so the first frame is sent at full size.
    EXPECT_EQ(first->width, 1000);

    // Lowering the width to 640 turns LEFT's 1000x1000 into 640x640 frames without restarting the
    // stream.
    capturer->update(640, std::nullopt);
    std::optional<Frame> smaller;
    std::size_t next = count();
    ASSERT_TRUE(wait([&] {
        while (next < count()) {
            Frame f = decode(message(next++));
            if (f.width == 640) smaller = std::move(f);
        }
        return smaller.has_value();
    }));
    EXPECT_EQ(smaller->height, 640);
    EXPECT_TRUE(near(smaller->at(320, 320), {0, 255, 0}));

    // The outer optional records that the callback ran; the inner one holds the display, or
    // nothing if switching failed.
    std::optional<std::optional<Display>> switched;
    capturer->switchDisplay(1, [&](std::optional<Display> d) { switched = d; });
    ASSERT_TRUE(wait([&] { return switched.has_value(); }));
    ASSERT_TRUE(*switched);
    EXPECT_EQ((*switched)->index, 1);
    // MID at a width of 640 is expected 532 tall, keeping the width just set; frame (320, 260) is
    // in the red fill.
    const auto other = frameShowing(count(), 320, 260, {255, 0, 0});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->width, 640);
    EXPECT_EQ(other->height, 532);
    EXPECT_EQ(other->header.integer("mon"), 1);
}

TEST_F(CaptureX11Test, StreamEndsByItselfWhenItsMonitorGoes) {
    ASSERT_TRUE(start(2));
    ASSERT_TRUE(wait([&] { return count() > 0; }));
    // Deleting RIGHT while it streams must end the stream without a stop() call.
    ASSERT_EQ(xvfb.run({"xrandr", "--delmonitor", "RIGHT"}), 0);
    ASSERT_TRUE(wait([&] {
        std::lock_guard guard(lock);
        return !stoppedReasons.empty();
    }));
    std::lock_guard guard(lock);
    // Exactly one stop is reported, with the reason "capture_stopped".
    EXPECT_EQ(stoppedReasons, std::vector<std::string>{"capture_stopped"});
}

// Optional extensions missing one at a time: the picture, the change detection and the leaving out of our
// own windows keep working (our windows turn grey where Composite is missing).
TEST(CaptureX11, DegradesWithoutOptionalExtensions) {
    struct Case {
        const char* extension;
        // The colour expected where our window lies over the red one: red while Composite is
        // present, 0x404040 without it.
        Rgb underOurWindow;
    };
    const Rgb red{255, 0, 0};
    for (const auto& c : {Case{"MIT-SHM", red}, Case{"DAMAGE", red}, Case{"Composite", {0x40, 0x40, 0x40}}}) {
        // Each case runs its own server with one extension disabled through Xvfb's -extension
        // option.
        test::XvfbServer xvfb("1280x800x24", {"-extension", c.extension});
        ASSERT_TRUE(xvfb.running()) << c.extension;
        Painter painter(xvfb.display());
        ASSERT_TRUE(painter.ok()) << c.extension;
        painter.fillRoot(0, 0, 1280, 800, 0x0000FF);
        const Window beneath = painter.window(100, 100, 400, 400, 0xFF0000);
        const Window ours = painter.window(200, 200, 200, 200, 0x00FF00, getpid());

        auto main = std::make_shared<ManualQueue>();
        auto capture = std::make_shared<CaptureThread>();
        auto capturer = ScreenCapturer::create(main, capture, std::make_shared<X11CaptureBackend>(capture, xvfb.display()),
                                               std::make_shared<SplicingJpegEncoder>());
        std::mutex lock;
        std::vector<std::string> sent;
        capturer->setSend([&](std::string m) {
            std::lock_guard guard(lock);
            sent.push_back(std::move(m));
            return true;
        });
        const auto pump = [&] { main->runPending(); };
        bool started = false;
        // `started` becomes true only when the result holds a Display, so a CaptureError leaves
        // the wait to time out.
        capturer->start(0, 5, 1280, 0.85, [&](auto result) { started = std::holds_alternative<Display>(result); });
        ASSERT_TRUE(test::waitFor([&] { return started; }, 10s, pump)) << c.extension;

        // Scans every message sent so far from the start on each call, under the same lock the
        // send callback takes.
        const auto frameWith = [&](int x, int y, Rgb want) {
            std::optional<Frame> found;
            std::size_t next = 0;
            test::waitFor(
                [&] {
                    std::lock_guard guard(lock);
                    while (next < sent.size()) {
                        Frame f = decode(sent[next++]);
                        if (x < f.width && y < f.height && near(f.at(x, y), want)) {
                            found = std::move(f);
                            return true;
                        }
                    }
                    return false;
                },
                10s, pump);
            return found;
        };
        const auto first = frameWith(150, 150, red);
        ASSERT_TRUE(first) << c.extension;
        // (300, 300) lies inside our window; (700, 600) lies outside both windows on the blue
        // root.
        EXPECT_TRUE(near(first->at(300, 300), c.underOurWindow)) << c.extension;
        EXPECT_TRUE(near(first->at(700, 600), {0, 0, 255})) << c.extension;

        // A white square away from the windows has to be picked up with the chosen extension
        // missing.
        painter.fillRoot(900, 100, 100, 100, 0xFFFFFF);
        const auto changed = frameWith(950, 150, {255, 255, 255});
        ASSERT_TRUE(changed) << c.extension << ": a change is sent";
        EXPECT_TRUE(near(changed->at(300, 300), c.underOurWindow)) << c.extension;

        // The capturer is stopped and released before the windows are destroyed and the server
        // goes with this iteration's scope.
        capturer->stop();
        capturer.reset();
        XDestroyWindow(painter.display(), ours);
        XDestroyWindow(painter.display(), beneath);
        XSync(painter.display(), False);
    }
}

TEST(CaptureX11, StreamEndsByItselfWhenTheServerGoes) {
    auto xvfb = std::make_unique<test::XvfbServer>("800x600x24");
    ASSERT_TRUE(xvfb->running());
    auto main = std::make_shared<ManualQueue>();
    // Built through makeX11ScreenCapturer rather than by wiring the parts by hand as the fixture
    // does.
    auto capturer = makeX11ScreenCapturer(main, xvfb->display());
    std::mutex lock;
    std::vector<std::string> reasons;
    capturer->setOnStopped([&](const std::string& reason) {
        std::lock_guard guard(lock);
        reasons.push_back(reason);
    });
    bool started = false;
    capturer->start(0, 5, 800, 0.6, [&](auto result) { started = std::holds_alternative<Display>(result); });
    ASSERT_TRUE(test::waitFor([&] { return started; }, 10s, [&] { main->runPending(); }));
    // Destroys the XvfbServer while the stream runs, taking the capture's connection away.
    xvfb.reset();
    EXPECT_TRUE(test::waitFor([&] {
        std::lock_guard guard(lock);
        // Exactly one stop is expected, with the reason "capture_stopped".
        return reasons == std::vector<std::string>{"capture_stopped"};
    }));
    // stop() is still called after the stream has ended by itself.
    capturer->stop();
}

}  // namespace
}  // namespace ondrava
