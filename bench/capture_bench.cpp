// CPU cost of the screen capture on the X server named by DISPLAY (a 2880x1800 screen): per frame by stage
// (grab, own-window check, scale, idle comparison, JPEG encode, framing) when the whole screen changes and
// when someone types in an editor (a glyph, the caret and the status line per frame, scaled, compared and
// encoded only where the damage says), the bare TurboJPEG encode of the scaled image, an idle stretch of the full
// capturer at 5 frames a second, and ffmpeg's x11grab -> scale -> mjpeg on the same screen at a similar JPEG
// size. Prints a Markdown table.
// Usage: capture_bench [frames] [idle seconds]; XVFB_PID, when set, adds the X server's own CPU time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <turbojpeg.h>

#include "agent_core/screen/FrameCodec.h"
#include "agent_core/screen/ScaledSize.h"
#include "app/screen/BandPool.h"
#include "app/screen/CaptureThread.h"
#include "app/screen/FrameScaler.h"
#include "app/screen/ScreenCapturer.h"
#include "app/screen/SplicingJpegEncoder.h"
#include "platform/x11/X11CaptureBackend.h"
#include "platform/x11/X11CaptureConnection.h"
#include "platform/x11/X11CaptureDamage.h"
#include "platform/x11/X11CaptureGrabber.h"
#include "platform/x11/X11OwnWindowEraser.h"
#include "platform/x11/X11OwnWindows.h"
#include "bench/DesktopPicture.h"
#include "bench/ProcessCpu.h"
#include "bench/Typist.h"

// posix_spawnp in runFfmpeg passes this environment on, so ffmpeg sees the same DISPLAY as the
// bench.
extern char** environ;

namespace ondrava {
namespace {

// main refuses to run unless the X screen has exactly this size, since the grab buffers and
// ffmpeg's -video_size are built from these two values.
constexpr int screenWidth = 2880;
constexpr int screenHeight = 1800;
// The encoder takes this fraction; SplicingJpegEncoder::jpegQuality turns it into the TurboJPEG
// quality used for the bare encode and printed in the heading.
constexpr double quality = 0.62;

// CPU time of the calling thread alone, in milliseconds, so a stage timed with it leaves out the X
// server and any other thread of the process.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// User plus system time of every thread of the process; seconds and microseconds are summed apart,
// so 1 s and 500000 µs give 1000 + 500 = 1500 ms.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// A window of this process over the whole screen, as the annotation overlay is while sharing: opaque, or
// with alpha and a drawing in one corner, as it is under a compositing manager. Returns it.
Window showOverlay(::Display* display, bool translucent) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x00FF00;
    attributes.border_pixel = 0;
    // Override-redirect keeps a window manager from moving or framing the window, so it stays at
    // 0,0 over the whole screen.
    attributes.override_redirect = True;
    unsigned long mask = CWBackPixel | CWBorderPixel | CWOverrideRedirect;
    Visual* visual = CopyFromParent;
    int depth = CopyFromParent;
    XVisualInfo argb{};
    // Without a 32-bit TrueColor visual the window silently falls back to an opaque one of the
    // parent's depth, and no drawing is made on it.
    if (translucent && XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &argb)) {
        visual = argb.visual;
        depth = 32;
        // A window whose visual differs from its parent's needs a colormap of that visual, or
        // XCreateWindow fails with BadMatch; a background of 0 in an ARGB visual is fully
        // transparent.
        attributes.colormap = XCreateColormap(display, DefaultRootWindow(display), argb.visual, AllocNone);
        attributes.background_pixel = 0;
        mask |= CWColormap;
    }
    const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, screenWidth, screenHeight, 0, depth,
                                        InputOutput, visual, mask, &attributes);
    // Tags the window with this process's id, the same id measureFrames gives X11OwnWindows, so
    // the window counts as ours.
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapRaised(display, window);
    // Only the translucent window gets a drawing, one opaque rectangle in an otherwise transparent
    // window.
    if (depth == 32) {
        GC gc = XCreateGC(display, window, 0, nullptr);
        XSetForeground(display, gc, 0xFFDC2626);
        XFillRectangle(display, window, gc, 100, 100, 400, 60);
        XFreeGC(display, gc);
    }
    // The round trip makes sure the window is mapped and drawn before the caller starts timing.
    XSync(display, False);
    return window;
}

// Milliseconds of bench-thread CPU per stage, summed over the frames in measureFrames and then
// divided by their count.
struct Stages {
    double grab = 0, own = 0, scale = 0, compare = 0, encode = 0, frame = 0;
    double total() const { return grab + own + scale + compare + encode + frame; }
};

struct FrameResult {
    Stages perFrame;
    double bareEncodeMs = 0;
    double jpegBytes = 0;
    double serverMsPerFrame = 0;
};

// With our overlay on screen, the picture is composited without it straight into the grab buffer; under a
// compositing manager the screen is grabbed and our window blended out of it (the same work is asked of the
// server whether one runs or not).
enum class Overlay { none, composited, blendedOutOfScreen };

FrameResult measureFrames(int frames, pid_t server, Overlay mode) {
    const bool overlay = mode != Overlay::none;
    // std::get throws if open returned its other alternative, which ends the bench there.
    auto opened = X11CaptureConnection::open("");
    auto connection = std::get<std::shared_ptr<X11CaptureConnection>>(opened);
    X11CaptureGrabber grabber(*connection, screenWidth, screenHeight);
    X11OwnWindows own(*connection, {getpid()});
    own.start();
    X11OwnWindowEraser eraser(*connection, own);
    FrameScaler scaler;
    SplicingJpegEncoder encoder;
    // 2880x1800 scaled to a width of 1280 keeps the 1.6 ratio, the 1280x800 the printed table
    // names.
    const auto size = scaledSize(screenWidth, screenHeight, 1280);
    const X11Rect area{0, 0, screenWidth, screenHeight};

    Stages sum;
    double jpegBytes = 0;
    const double serverStart = bench::processCpuMs(server);
    for (int i = 0; i < frames; ++i) {
        // Each stage reads the thread clock at its end and hands that reading on as the next
        // stage's start, so the stages add up to the loop's time.
        double t = threadCpuMs();
        const auto windows = own.coveringWindows(area);
        std::vector<X11Rect> covered;
        for (const auto& w : windows) covered.insert(covered.end(), w.rects.begin(), w.rects.end());
        // The stream asks whether a compositing manager runs whenever our windows cover something.
        if (!covered.empty() && connection->compositingManagerRuns()) {
            std::fprintf(stderr, "a compositing manager runs on the bench's screen: not the path measured\n");
        }
        double n = threadCpuMs();
        sum.own += n - t;
        t = n;
        // The mode alone decides how the pixels reach the grab buffer; all later stages are the
        // same in every mode.
        if (mode == Overlay::composited) {
            if (!eraser.rebuildWhole(area, grabber)) std::fprintf(stderr, "overlay rebuild failed\n");
        } else if (mode == Overlay::blendedOutOfScreen) {
            if (!eraser.eraseFromScreen(windows, {}, area, grabber, std::chrono::steady_clock::now())) std::fprintf(stderr, "overlay blend failed\n");
        } else {
            grabber.grab(0, 0);
        }
        n = threadCpuMs();
        sum.grab += n - t;
        t = n;
        // The image points into the grabber's own buffer, which the next grab overwrites.
        const CapturedImage grabbed{grabber.pixels(), grabber.width(), grabber.height(), grabber.stride()};
        auto scaled = scaler.scale(grabbed, size.width, size.height);
        n = threadCpuMs();
        // The idle comparison is part of scale(): a memcmp of the scaled image, timed on its own below.
        sum.scale += n - t;
        t = n;
        // The picture on the bench's screen stands still; it is encoded as a frame in which everything changed.
        scaled->history = {};
        const auto jpeg = encoder.encode(*scaled, quality);
        n = threadCpuMs();
        sum.encode += n - t;
        t = n;
        // build() yields something that tests false on failure, which the check below reports.
        const auto message = FrameCodec::build(FrameCodec::header(i + 1, size.width, size.height, 0, 1, 1.7e12, 5), *jpeg);
        n = threadCpuMs();
        sum.frame += n - t;
        jpegBytes += static_cast<double>(jpeg->size());
        // With no overlay there must be no covered rectangles and with one there must be some; a
        // mismatch either way is reported, as is a failed framing.
        if (covered.empty() == overlay || !message) std::fprintf(stderr, "unexpected own windows or framing failure\n");
    }
    const double serverMs = bench::processCpuMs(server) - serverStart;

    // The comparison alone: one memcmp of two scaled images.
    std::vector<std::uint8_t> a(static_cast<std::size_t>(size.width * size.height * 4), 7), b = a;
    double t = threadCpuMs();
    int equal = 0;
    for (int i = 0; i < frames; ++i) {
        // Writing the value already there keeps b equal to a, so every memcmp runs the full
        // length, the costliest case of the idle check, and equal must end at frames.
        b[static_cast<std::size_t>(i)] = 7;
        equal += std::memcmp(a.data(), b.data(), a.size()) == 0;
    }
    sum.compare = threadCpuMs() - t;
    // The scale stage included its own comparison; the separately timed memcmp is taken out of it,
    // clamped at zero, so the two figures do not overlap.
    sum.scale -= std::min(sum.scale, sum.compare);
    if (equal != frames) std::fprintf(stderr, "comparison mismatch\n");

    // Bare TurboJPEG on the scaled image, with the same handle reuse and settings.
    const CapturedImage grabbed{grabber.pixels(), grabber.width(), grabber.height(), grabber.stride()};
    // One scale of the last grab gives the image every bare encode below works on.
    const auto scaled = scaler.scale(grabbed, size.width, size.height);
    tjhandle handle = tjInitCompress();
    t = threadCpuMs();
    for (int i = 0; i < frames; ++i) {
        // A null buffer with flags 0 makes tjCompress2 allocate the output, which tjFree releases
        // each time.
        unsigned char* jpeg = nullptr;
        unsigned long bytes = 0;
        tjCompress2(handle, scaled->pixels, static_cast<int>(scaled->width), static_cast<int>(scaled->stride),
                    static_cast<int>(scaled->height), TJPF_BGRX, &jpeg, &bytes, TJSAMP_420,
                    SplicingJpegEncoder::jpegQuality(quality), 0);
        tjFree(jpeg);
    }
    const double bare = threadCpuMs() - t;
    tjDestroy(handle);

    FrameResult result;
    // Every sum becomes a mean per frame by dividing by this.
    const double n = frames;
    result.perFrame = {sum.grab / n, sum.own / n, sum.scale / n, sum.compare / n, sum.encode / n, sum.frame / n};
    result.bareEncodeMs = bare / n;
    result.jpegBytes = jpegBytes / n;
    result.serverMsPerFrame = serverMs / n;
    return result;
}

struct WholeFrame {
    double wallMs = 0;
    // Process time rather than thread time, so a pool's work on bands is counted.
    double cpuMs = 0;  // the whole process: the bench thread and the pool's
};

// A whole-screen frame (scale and comparison, encode, framing, after the grab) on the bench thread alone or
// with a pool's threads working on bands of rows: wall time and CPU time per frame. The grab is the X
// server's copy, which no thread of ours shortens: it stays out of the figures.
WholeFrame measureWhole(int frames, BandPool* pool) {
    auto opened = X11CaptureConnection::open("");
    auto connection = std::get<std::shared_ptr<X11CaptureConnection>>(opened);
    X11CaptureGrabber grabber(*connection, screenWidth, screenHeight);
    // With a null pool the scaler and the encoder work on the bench thread alone; with one they
    // split rows among its threads.
    FrameScaler scaler(pool);
    SplicingJpegEncoder encoder(pool);
    const auto size = scaledSize(screenWidth, screenHeight, 1280);
    // One grab only: every timed frame scales and encodes the same pixels.
    grabber.grab(0, 0);
    const auto frame = [&](int i) {
        auto scaled = scaler.scale({grabber.pixels(), grabber.width(), grabber.height(), grabber.stride()}, size.width,
                                   size.height);
        // Clearing the history makes each frame encode as if everything changed, instead of
        // matching the last one.
        scaled->history = {};
        const auto jpeg = encoder.encode(*scaled, quality);
        const auto message = FrameCodec::build(FrameCodec::header(i + 1, size.width, size.height, 0, 1, 1.7e12, 5), *jpeg);
        if (!message) std::fprintf(stderr, "whole frame: framing failure\n");
    };
    // An untimed first frame lets buffers and pool threads start up outside the measurement.
    frame(0);
    const double cpuBefore = processCpuMs();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) frame(i);
    WholeFrame result;
    // Wall time and process CPU are both means over the timed frames; their ratio shows how far
    // the pool overlaps work.
    result.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() / frames;
    result.cpuMs = (processCpuMs() - cpuBefore) / frames;
    return result;
}

struct TypingStages {
    double damage = 0, grab = 0, scale = 0, encode = 0, frame = 0;
    double total() const { return damage + grab + scale + encode + frame; }
};

struct TypingResult {
    TypingStages perFrame;
    double jpegBytes = 0;
    double serverMsPerFrame = 0;
    double changedShare = 0;  // of the frames the scaled image changed in
    double rowsEncoded = 0;   // rows of MCUs encoded again, per frame
};

// The rows of MCUs (16 pixel rows) an image's history names as changed.
int changedRows(const ImageHistory& history, std::int64_t height) {
    const auto rows = static_cast<std::size_t>((height + 15) / 16);
    // A history that says everything changed counts every row without looking at rects.
    if (history.changes.everything) return static_cast<int>(rows);
    std::vector<bool> changed(rows, false);
    for (const auto& r : history.changes.rects) {
        for (std::int64_t y = r.y / 16; y <= (r.y + r.height - 1) / 16; ++y) changed[static_cast<std::size_t>(y)] = true;
    }
    return static_cast<int>(std::count(changed.begin(), changed.end(), true));
}

// The capture path of a frame after a key: the damage read from XDamage, the grab of the rows it spans, the
// scale and comparison
// of the damaged parts into the kept image, the encode of the changed rows spliced into the last frame's
// file, and the framing. The typing itself is not counted.
TypingResult measureTyping(int frames, pid_t server, ::Display* painter) {
    auto opened = X11CaptureConnection::open("");
    auto connection = std::get<std::shared_ptr<X11CaptureConnection>>(opened);
    X11CaptureGrabber grabber(*connection, screenWidth, screenHeight);
    X11OwnWindows own(*connection, {getpid()});
    own.start();
    X11CaptureDamage damage(*connection, own);
    FrameScaler scaler;
    SplicingJpegEncoder encoder;
    // The typist draws through the painter connection, apart from the capture connection whose
    // damage events are read here.
    bench::Typist typist(painter);
    const auto size = scaledSize(screenWidth, screenHeight, 1280);
    const X11Rect area{0, 0, screenWidth, screenHeight};
    // XSync makes the server answer, so every event caused so far is queued; each then goes to
    // both the own-window tracker and the damage tracker.
    const auto drain = [&] {
        XSync(connection->display(), False);
        while (XPending(connection->display()) > 0) {
            XEvent event;
            XNextEvent(connection->display(), &event);
            own.handleEvent(event);
            damage.handleEvent(event);
        }
    };
    // The first frame is scaled and encoded whole.
    drain();
    damage.takeDamage(area);
    grabber.grab(0, 0);
    encoder.encode(*scaler.scale({grabber.pixels(), grabber.width(), grabber.height(), grabber.stride()}, size.width,
                                 size.height),
                   quality);

    TypingStages sum;
    double jpegBytes = 0;
    int changed = 0;
    double rowsEncoded = 0;
    const double serverStart = bench::processCpuMs(server);
    for (int i = 0; i < frames; ++i) {
        // The key is drawn and synced on the painter connection before the clock is read, so the
        // drawing stays out of our figures.
        typist.type();
        double t = threadCpuMs();
        drain();
        const auto damaged = damage.takeDamage(area);
        std::vector<ImageRect> rects;
        // Each damaged X rectangle is copied field by field into the scaler's rect type.
        for (const auto& r : damaged.rects) rects.push_back({r.x, r.y, r.width, r.height});
        double n = threadCpuMs();
        sum.damage += n - t;
        t = n;
        // Only the rows the damage spans are read again, as the stream does.
        if (const auto bands = damaged.everything ? std::nullopt : X11CaptureGrabber::rowBands(damaged.rects, area)) {
            // Each band grabs only the rows from its top to its bottom.
            for (const auto& [top, bottom] : *bands) grabber.grabRows(0, 0, top, bottom);
        } else {
            grabber.grab(0, 0);
        }
        n = threadCpuMs();
        sum.grab += n - t;
        t = n;
        const CapturedImage grabbed{grabber.pixels(), grabber.width(), grabber.height(), grabber.stride()};
        const auto scaled = scaler.scale(grabbed, size.width, size.height,
                                         damaged.everything ? ImageChanges::all() : ImageChanges::only(rects));
        n = threadCpuMs();
        sum.scale += n - t;
        t = n;
        // Frames where the scaled image differed from the kept one are counted, giving the changed
        // share.
        changed += scaler.unchanged() ? 0 : 1;
        // The history the scale left on the image names the MCU rows the encoder has to redo.
        rowsEncoded += changedRows(scaled->history, size.height);
        const auto jpeg = encoder.encode(*scaled, quality);
        n = threadCpuMs();
        sum.encode += n - t;
        t = n;
        const auto message = FrameCodec::build(FrameCodec::header(i + 1, size.width, size.height, 0, 1, 1.7e12, 5), *jpeg);
        n = threadCpuMs();
        sum.frame += n - t;
        jpegBytes += static_cast<double>(jpeg->size());
        // A whole-screen damage during typing is reported, since one key should damage only a few
        // small rects.
        if (!message || damaged.everything) std::fprintf(stderr, "typing: framing failure or damage lost\n");
    }
    const double serverMs = bench::processCpuMs(server) - serverStart;
    TypingResult result;
    const double n = frames;
    result.perFrame = {sum.damage / n, sum.grab / n, sum.scale / n, sum.encode / n, sum.frame / n};
    result.jpegBytes = jpegBytes / n;
    result.serverMsPerFrame = serverMs / n;
    result.changedShare = changed / n;
    result.rowsEncoded = rowsEncoded / n;
    return result;
}

struct IdleResult {
    double seconds = 0;
    double cpuMs = 0;
    double serverMs = 0;
    int sent = 0;
};

// The whole capturer on a still screen at 5 frames a second, after its first frame went out.
IdleResult measureIdle(int seconds, pid_t server) {
    // Two work threads: the capturer is created, started and stopped on mainQueue, and
    // captureQueue goes to the backend and the capturer.
    auto mainQueue = std::make_shared<CaptureThread>();
    auto captureQueue = std::make_shared<CaptureThread>();
    std::atomic<int> sent{0};
    std::atomic<bool> started{false};
    std::shared_ptr<ScreenCapturer> capturer;
    mainQueue->post([&] {
        capturer = ScreenCapturer::create(mainQueue, captureQueue, std::make_shared<X11CaptureBackend>(captureQueue),
                                          std::make_shared<SplicingJpegEncoder>());
        // Each message sent is only counted, and true is returned for it.
        capturer->setSend([&sent](std::string) {
            ++sent;
            return true;
        });
        // The 5 and the 1280 match the 5 frames a second of the comment above and the width scaled
        // to elsewhere; the callback only flags that start finished.
        capturer->start(0, 5, 1280, quality, [&started](auto) { started = true; });
    });
    // Waits at most 20 seconds for the start and a first frame; past that the idle stretch is
    // measured anyway.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!started || sent == 0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a benchmark, not a test: plain pacing
    }
    // Let the first frame's work settle before the idle stretch is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    IdleResult result;
    const int sentBefore = sent;
    const double cpuBefore = processCpuMs();
    const double serverBefore = bench::processCpuMs(server);
    const auto begin = std::chrono::steady_clock::now();
    // The bench thread only sleeps here, so the process CPU measured is almost all the capturer's
    // threads.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    result.cpuMs = processCpuMs() - cpuBefore;
    result.serverMs = bench::processCpuMs(server) - serverBefore;
    result.sent = sent - sentBefore;
    // The posted lambdas hold references to locals here, so the function waits on stopped before
    // returning and those locals go away.
    std::atomic<bool> stopped{false};
    mainQueue->post([&] {
        capturer->stop();
        capturer.reset();
        stopped = true;
    });
    while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return result;
}

struct FfmpegRun {
    double cpuMs = 0;
    double serverMs = 0;
    double bytes = 0;
    bool ok = false;
};

FfmpegRun runFfmpeg(int frames, int qscale, pid_t server) {
    // The process id in the name keeps two benches at once from writing the same file.
    const std::string out = "/tmp/ondrava-bench-" + std::to_string(getpid()) + ".mjpeg";
    const char* display = std::getenv("DISPLAY");
    // One thread and one filter thread, at 30 frames a second, scaled to 1280:800 and written as
    // MJPEG at the given -q:v, for a comparison with our single-thread stages.
    std::vector<std::string> args = {"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-threads", "1",
                                     "-filter_threads", "1", "-f", "x11grab", "-draw_mouse", "0", "-framerate", "30",
                                     "-video_size", std::to_string(screenWidth) + "x" + std::to_string(screenHeight),
                                     "-i", std::string(display ? display : ":0") + "+0,0", "-frames:v",
                                     std::to_string(frames), "-vf", "scale=1280:800", "-q:v", std::to_string(qscale),
                                     "-f", "mjpeg", out};
    std::vector<char*> argv;
    // posix_spawnp wants non-const char pointers; data() of a non-const string gives one, ended by
    // a null entry.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    FfmpegRun run;
    const double serverBefore = bench::processCpuMs(server);
    pid_t pid = 0;
    // A failed spawn or wait returns with ok false, which main skips.
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return run;
    int status = 0;
    rusage usage{};
    // wait4 returns the child's own resource usage, so the CPU below is ffmpeg's alone.
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.serverMs = bench::processCpuMs(server) - serverBefore;
    run.cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    struct stat st{};
    if (stat(out.c_str(), &st) == 0) run.bytes = static_cast<double>(st.st_size);
    // The file is only needed for its size and is removed at once.
    std::remove(out.c_str());
    // Only a normal exit with status 0 counts as a usable run.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace
}  // namespace ondrava

int main(int argc, char** argv) {
    using namespace ondrava;
    // atoi gives 0 for text that is not a number.
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 20;
    const char* serverPid = std::getenv("XVFB_PID");
    // Without XVFB_PID the server is 0, and the X server rows of the output are not printed.
    const pid_t server = serverPid ? static_cast<pid_t>(std::atoi(serverPid)) : 0;

    ::Display* painter = XOpenDisplay(nullptr);
    if (!painter) {
        std::fprintf(stderr, "capture_bench: no X server (DISPLAY)\n");
        return 1;
    }
    if (DisplayWidth(painter, DefaultScreen(painter)) != screenWidth ||
        DisplayHeight(painter, DefaultScreen(painter)) != screenHeight) {
        std::fprintf(stderr, "capture_bench: the X screen must be %dx%d\n", screenWidth, screenHeight);
        return 1;
    }
    // Sets a desktop picture so the screen has content to scale and encode.
    bench::setWallpaper(painter, bench::desktopPicture(painter));

    const auto ours = measureFrames(frames, server, Overlay::none);
    const auto oneThread = measureWhole(frames, nullptr);
    // The pool's thread count comes from BandPool itself; the output prints it as pool.width().
    BandPool pool(BandPool::threadsForThisMachine());
    const auto banded = measureWhole(frames, &pool);
    const auto typing = measureTyping(frames, server, painter);
    // Sets the picture again after the typist drew on the root window, before ffmpeg and the
    // overlay runs.
    bench::setWallpaper(painter, bench::desktopPicture(painter));

    // ffmpeg: the marginal cost per frame (a long run minus a short one removes start-up), at the -q:v whose
    // JPEG size is closest to ours.
    const int shortRun = 10;
    FfmpegRun bestLong, bestShort;
    int bestQ = 0;
    double bestGap = 1e300;
    // Short runs at each -q:v from 2 to 12; the one whose mean JPEG size is nearest ours is kept,
    // so if q 5 writes 900000 bytes in 10 frames its 90000 is compared with ours.
    for (int q = 2; q <= 12; q += 1) {
        const auto probe = runFfmpeg(shortRun, q, server);
        if (!probe.ok) continue;
        const double gap = std::abs(probe.bytes / shortRun - ours.jpegBytes);
        if (gap < bestGap) {
            bestGap = gap;
            bestQ = q;
            bestShort = probe;
        }
    }
    // bestQ stays 0 only when no probe succeeded, since the loop starts at 2.
    const bool haveFfmpeg = bestQ != 0;
    double ffmpegPerFrame = 0, ffmpegBytes = 0, ffmpegServer = 0;
    if (haveFfmpeg) {
        bestLong = runFfmpeg(shortRun + frames, bestQ, server);
        // Start-up cost is in both runs and cancels: a 210-frame run of 5000 ms minus a 10-frame
        // run of 600 ms over 200 frames gives 22 ms a frame.
        ffmpegPerFrame = (bestLong.cpuMs - bestShort.cpuMs) / frames;
        ffmpegServer = (bestLong.serverMs - bestShort.serverMs) / frames;
        ffmpegBytes = bestLong.bytes / (shortRun + frames);
    }

    const auto idle = measureIdle(idleSeconds, server);
    // Idle CPU scaled to a full minute: 150 ms over 30 s gives 300 ms.
    const double idleMinuteMs = idle.cpuMs * 60.0 / idle.seconds;

    // The opaque window is destroyed before the translucent one is shown, so only one overlay
    // covers the screen in each run.
    const Window opaque = showOverlay(painter, false);
    const auto overlaid = measureFrames(frames, server, Overlay::composited);
    const auto idleOverlaid = measureIdle(idleSeconds, server);
    const double idleOverlaidMinuteMs = idleOverlaid.cpuMs * 60.0 / idleOverlaid.seconds;
    XDestroyWindow(painter, opaque);
    showOverlay(painter, true);
    const auto blended = measureFrames(frames, server, Overlay::blendedOutOfScreen);
    // Closing the painter connection also takes down the translucent window still mapped on it.
    XCloseDisplay(painter);

    const auto& s = ours.perFrame;
    std::printf("Screen 2880x1800 sent at 1280x800, quality 0.62 (JPEG quality %d), stages on one thread, %d frames; CPU time.\n\n",
                SplicingJpegEncoder::jpegQuality(quality), frames);
    std::printf("| Per frame | CPU ms |\n|---|---:|\n");
    std::printf("| grab (MIT-SHM request, our side) | %.3f |\n", s.grab);
    std::printf("| own-window check (none on screen) | %.3f |\n", s.own);
    std::printf("| scale 2880x1800 -> 1280x800 (libyuv box) | %.3f |\n", s.scale);
    std::printf("| idle comparison (memcmp of the scaled image) | %.3f |\n", s.compare);
    std::printf("| JPEG encode (libyuv planes + libjpeg 4:2:0, a restart interval per row) | %.3f |\n", s.encode);
    std::printf("| framing (header + copy) | %.3f |\n", s.frame);
    std::printf("| **ours, total** | **%.3f** |\n", s.total());
    std::printf("| bare TurboJPEG encode of the scaled image | %.3f |\n", ours.bareEncodeMs);
    if (haveFfmpeg) {
        std::printf("| ffmpeg x11grab -> scale=1280:800 -> mjpeg (-q:v %d) | %.3f |\n", bestQ, ffmpegPerFrame);
    }
    // pool.width() is the thread count the banded run used.
    std::printf("\nWhole screen changes, scale to framing, in bands of rows on %zu threads (wall and process CPU per frame):\n\n",
                pool.width());
    std::printf("| Per frame | one thread | %zu threads | ratio |\n|---|---:|---:|---:|\n", pool.width());
    std::printf("| wall ms | %.3f | %.3f | %.2f |\n", oneThread.wallMs, banded.wallMs, banded.wallMs / oneThread.wallMs);
    std::printf("| CPU ms | %.3f | %.3f | %.2f |\n", oneThread.cpuMs, banded.cpuMs, banded.cpuMs / oneThread.cpuMs);
    std::printf("| CPU / bare TurboJPEG encode | %.2f | %.2f | |\n", oneThread.cpuMs / ours.bareEncodeMs,
                banded.cpuMs / ours.bareEncodeMs);
    const auto& ty = typing.perFrame;
    std::printf("\nTyping in an editor (one key a frame: a glyph, the caret and the status line):\n\n");
    std::printf("| Per frame | CPU ms |\n|---|---:|\n");
    std::printf("| damage read from XDamage | %.3f |\n", ty.damage);
    std::printf("| grab of the damaged rows (MIT-SHM requests, our side) | %.3f |\n", ty.grab);
    std::printf("| scale + comparison of the damaged parts | %.3f |\n", ty.scale);
    std::printf("| JPEG encode of the changed rows, spliced into the last file | %.3f |\n", ty.encode);
    std::printf("| framing (header + copy) | %.3f |\n", ty.frame);
    std::printf("| **ours, total** | **%.3f** |\n", ty.total());
    std::printf("\n| Ratio | Whole screen changes | Typing in an editor | Target |\n|---|---:|---:|---|\n");
    if (haveFfmpeg) {
        std::printf("| ours / ffmpeg | %.2f | %.2f | <= 0.30 |\n", s.total() / ffmpegPerFrame, ty.total() / ffmpegPerFrame);
    }
    std::printf("| ours / bare TurboJPEG encode | %.2f | %.2f | <= 1.5; typing <= 0.15 |\n",
                s.total() / ours.bareEncodeMs, ty.total() / ours.bareEncodeMs);
    std::printf("\n| Idle | Value | Target |\n|---|---:|---|\n");
    // Milliseconds per minute over 60000 ms, times 100, is a division by 600: 300 ms a minute is
    // 0.5 % of one core.
    std::printf("| idle minute at 5 fps, %% of one core | %.3f %% | < 0.5 %% |\n", idleMinuteMs / 600.0);
    std::printf("\n| Also measured | Value |\n|---|---:|\n");
    std::printf("| mean JPEG size, ours | %.0f bytes |\n", ours.jpegBytes);
    std::printf("| mean JPEG size, ours while typing | %.0f bytes |\n", typing.jpegBytes);
    std::printf("| typing frames whose scaled image changed | %.0f %% |\n", typing.changedShare * 100);
    // The scaled height of 800 gives (800 + 15) / 16 = 50 rows.
    std::printf("| rows of 16 pixels encoded again per typing frame (of %d) | %.2f |\n",
                static_cast<int>((scaledSize(screenWidth, screenHeight, 1280).height + 15) / 16), typing.rowsEncoded);
    if (haveFfmpeg) std::printf("| mean JPEG size, ffmpeg | %.0f bytes |\n", ffmpegBytes);
    if (server > 0) {
        std::printf("| X server CPU per frame for our grab | %.3f ms |\n", ours.serverMsPerFrame);
        std::printf("| X server CPU per frame while typing (the drawing and our grab) | %.3f ms |\n",
                    typing.serverMsPerFrame);
        if (haveFfmpeg) std::printf("| X server CPU per frame for ffmpeg's grab | %.3f ms |\n", ffmpegServer);
        // The server's idle CPU is scaled to a minute like ours.
        std::printf("| X server CPU in the idle minute | %.1f ms |\n", idle.serverMs * 60.0 / idle.seconds);
    }
    std::printf("| idle stretch measured | %.1f s (scaled to a minute: %.1f ms CPU), %d resends |\n", idle.seconds,
                idleMinuteMs, idle.sent);
    const auto& o = overlaid.perFrame;
    std::printf("\nWith a window of ours over the whole screen (the annotation overlay while sharing):\n\n");
    std::printf("| Per frame | CPU ms |\n|---|---:|\n");
    std::printf("| composite without our window into the grab buffer (our side) | %.3f |\n", o.grab);
    std::printf("| own-window check | %.3f |\n", o.own);
    // Scale, comparison, encode and framing are added into one row, as only the grab and the check
    // differ with an overlay.
    std::printf("| scale + comparison + encode + framing | %.3f |\n", o.scale + o.compare + o.encode + o.frame);
    std::printf("| **ours, total** | **%.3f** |\n", o.total());
    if (server > 0) std::printf("| X server CPU per frame for the composite | %.3f |\n", overlaid.serverMsPerFrame);
    std::printf("| idle minute at 5 fps, %% of one core | %.3f %% |\n", idleOverlaidMinuteMs / 600.0);
    const auto& b = blended.perFrame;
    std::printf("\nUnder a compositing manager (a window of ours with alpha over the whole screen, one drawing on it; the\n"
                "screen grabbed and the desktop composited again where it draws):\n\n");
    std::printf("| Per frame | CPU ms |\n|---|---:|\n");
    std::printf("| grab and blend (our side) | %.3f |\n", b.grab);
    std::printf("| own-window check | %.3f |\n", b.own);
    std::printf("| scale + comparison + encode + framing | %.3f |\n", b.scale + b.compare + b.encode + b.frame);
    std::printf("| **ours, total** | **%.3f** |\n", b.total());
    if (server > 0) std::printf("| X server CPU per frame for the grab and blend | %.3f |\n", blended.serverMsPerFrame);
    return 0;
}
