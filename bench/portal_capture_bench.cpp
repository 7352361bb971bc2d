// The portal capture beside the wlroots and X11 captures, in one run: a headless GNOME desktop (one 1920x1080
// monitor) shared through the ScreenCast portal and PipeWire, a headless sway (one 1920x1080 output) shared
// through its screen copy protocol, and a private 1920x1080 Xvfb shared through the X11 path, each at 5 frames a second scaled to 1280x720 while a 240x240 square changes colour ten times a
// second. Per path: this process's CPU per delivered frame (less what painting the square costs it alone), the display server's (mutter, sway, Xvfb) per frame,
// change -> frame latency (a colour set, then the first delivered frame showing it), and the idle cost of a
// still screen. Prints a Markdown table. Runs as root (the desktop's private namespaces).
// Usage: portal_capture_bench [seconds] [latency samples]
#include <dirent.h>

#include <QApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/base/QtMainQueue.h"
#include "app/screen/CaptureThread.h"
#include "bench/ProcessCpu.h"
#include "platform/portal/PortalCaptureBackend.h"
#include "platform/portal/XwaylandView.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wlroots/WlrScreencopyCaptureBackend.h"
#include "platform/x11/X11CaptureBackend.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"
#include "support/wayland/GnomeSession.h"
#include "support/wayland/SwaySession.h"

// Last: its macros would rename parts of the Qt headers.
#include <X11/Xlib.h>

namespace ondrava {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QRect square(600, 300, 240, 240);
// Three colours in turn, so that frames taken at any steady pace see a change.
const QRgb colours[] = {qRgb(0xd0, 0x20, 0x20), qRgb(0x20, 0xa0, 0x30), qRgb(0x20, 0x40, 0xd0)};

// The process called `name` whose command line or environment holds `mark`, or with no mark the child of
// this process of that name (other desktops and X servers run beside ours on a shared machine).
pid_t processOf(const std::string& name, const std::string& mark) {
    pid_t found = 0;
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            const std::string base = "/proc/" + std::to_string(pid);
            std::string comm = read(base + "/comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            if (comm != name) continue;
            const std::string parent = "PPid:\t" + std::to_string(getpid()) + "\n";
            if (mark.empty() ? read(base + "/status").find(parent) != std::string::npos
                             : read(base + "/cmdline").find(mark) != std::string::npos ||
                read(base + "/environ").find(mark) != std::string::npos) {
                found = pid;
            }
        }
        closedir(proc);
    }
    return found;
}

// Runs the event loop for `d`, asleep while nothing happens.
void pump(std::chrono::milliseconds d) {
    QEventLoop loop;
    QTimer::singleShot(d, &loop, &QEventLoop::quit);
    loop.exec();
}

// Frames of one stream: how many, and when the square's centre first showed each colour after it was set.
struct Watch {
    std::mutex lock;
    long frames = 0;
    QRgb wanted = 0;
    std::optional<Clock::time_point> setAt, seenAt;
};

StreamOutput watching(const std::shared_ptr<Watch>& watch) {
    StreamOutput output;
    output.onFrame = [watch](const CaptureStream&, const CapturedImage& image) {
        const auto now = Clock::now();
        const auto x = square.center().x() * image.width / 1920, y = square.center().y() * image.height / 1080;
        const std::uint8_t* p = image.pixels + y * image.stride + x * 4;
        std::lock_guard guard(watch->lock);
        ++watch->frames;
        const bool match = std::abs(p[2] - qRed(watch->wanted)) < 24 && std::abs(p[1] - qGreen(watch->wanted)) < 24;
        if (watch->setAt && !watch->seenAt && match) watch->seenAt = now;
    };
    return output;
}

struct Figures {
    double cpuPerFrameMs = 0, serverPerFrameMs = 0, fps = 0, latencyMedianMs = 0, latencyMaxMs = 0, idleMsPerMinute = 0,
           idleServerMsPerMinute = 0;
};

// This process's CPU a second for painting the square ten times a second, with no capture running: taken
// off the capture's figures, since the painting is the test's, not the agent's.
double paintingCostPerSecond(const std::function<void(QRgb)>& paint, int seconds) {
    const double cpu0 = bench::processCpuMs(getpid());
    const auto start = Clock::now();
    for (int i = 0; Clock::now() - start < std::chrono::seconds(seconds); ++i) {
        paint(colours[i % 3]);
        pump(100ms);
    }
    return (bench::processCpuMs(getpid()) - cpu0) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the measurement on a started stream; `paint` sets the square's colour (pumping what must be pumped).
Figures measure(const std::shared_ptr<Watch>& watch, pid_t server, const std::function<void(QRgb)>& paint, int seconds,
                int samples, double paintingPerSecond) {
    Figures f;
    paint(colours[0]);
    pump(1500ms);
    const double cpu0 = bench::processCpuMs(getpid()), srv0 = bench::processCpuMs(server);
    long frames0;
    {
        std::lock_guard guard(watch->lock);
        frames0 = watch->frames;
    }
    const auto start = Clock::now();
    for (int i = 0; Clock::now() - start < std::chrono::seconds(seconds); ++i) {
        paint(colours[i % 3]);
        pump(100ms);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    long frames;
    {
        std::lock_guard guard(watch->lock);
        frames = watch->frames - frames0;
    }
    f.fps = frames / wall;
    f.cpuPerFrameMs = (bench::processCpuMs(getpid()) - cpu0 - paintingPerSecond * wall) / std::max(1L, frames);
    f.serverPerFrameMs = (bench::processCpuMs(server) - srv0) / std::max(1L, frames);

    std::vector<double> latencies;
    for (int i = 0; i < samples; ++i) {
        pump(700ms);
        {
            std::lock_guard guard(watch->lock);
            watch->wanted = colours[(i + 1) % 2];
            watch->seenAt.reset();
            watch->setAt = Clock::now();
        }
        paint(colours[(i + 1) % 2]);
        for (const auto until = Clock::now() + 3s; Clock::now() < until;) {
            pump(5ms);
            std::lock_guard guard(watch->lock);
            if (watch->seenAt) break;
        }
        std::lock_guard guard(watch->lock);
        if (watch->seenAt) latencies.push_back(std::chrono::duration<double, std::milli>(*watch->seenAt - *watch->setAt).count());
        watch->setAt.reset();
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        f.latencyMedianMs = latencies[latencies.size() / 2];
        f.latencyMaxMs = latencies.back();
    }

    pump(2s);
    const double idle0 = bench::processCpuMs(getpid()), idleSrv0 = bench::processCpuMs(server);
    pump(20s);
    f.idleMsPerMinute = (bench::processCpuMs(getpid()) - idle0) * 3;
    f.idleServerMsPerMinute = (bench::processCpuMs(server) - idleSrv0) * 3;
    return f;
}

StreamConfiguration fiveFps() {
    StreamConfiguration configuration;
    configuration.width = 1280;
    configuration.height = 720;
    configuration.minimumFrameInterval = FrameInterval(120);
    return configuration;
}

std::shared_ptr<CaptureStream> startStream(CaptureBackend& backend, const std::shared_ptr<Watch>& watch,
                                           const std::function<void()>& answer) {
    std::optional<ShareableContent> listed;
    backend.content([&](std::optional<ShareableContent> c, std::optional<CaptureError>) { listed = c; });
    if (answer) answer();
    test::waitForQt([&] { return listed.has_value(); }, 60s);
    if (!listed || listed->displays.empty()) return nullptr;
    auto made = backend.makeStream({listed->displays.front().id, {}}, fiveFps(), watching(watch));
    auto* stream = std::get_if<std::shared_ptr<CaptureStream>>(&made);
    if (!stream) return nullptr;
    (*stream)->startCapture([](std::optional<CaptureError>) {});
    return *stream;
}

void row(const char* path, const Figures& f) {
    std::printf("| %s | %.1f | %.2f | %.2f | %.0f / %.0f | %.0f | %.0f |\n", path, f.fps, f.cpuPerFrameMs,
                f.serverPerFrameMs, f.latencyMedianMs, f.latencyMaxMs, f.idleMsPerMinute, f.idleServerMsPerMinute);
}

}  // namespace
}  // namespace ondrava

int main(int argc, char** argv) {
    using namespace ondrava;
    test::GnomeSession::enterPrivateNamespaces();
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 15;

    test::GnomeSession desktop({{1920, 1080}});
    if (!desktop.ready()) return 1;
    const auto env = desktop.environment();
    for (const char* name : {"DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"}) {
        qputenv(name, env.value(QString::fromLatin1(name)).toLocal8Bit());
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    auto mainQueue = std::make_shared<QtMainQueue>();
    auto captureQueue = std::make_shared<CaptureThread>();

    // The square on GNOME: a click-through window of this process on Xwayland, which the frames keep.
    QWidget widget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                                Qt::WindowTransparentForInput);
    widget.setAutoFillBackground(true);
    widget.setGeometry(square);
    widget.show();
    const auto paintWidget = [&widget](QRgb colour) {
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(colour));
        widget.setPalette(palette);
        widget.update();
    };

    std::printf("| path | frames/s | agent CPU per frame (ms) | display server CPU per frame (ms) | change -> frame, median / max (ms) | agent idle (ms CPU a minute) | display server idle (ms CPU a minute) |\n|---|---|---|---|---|---|---|\n");
    {
        QDBusConnection bus = QDBusConnection::connectToBus(env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                                                            QStringLiteral("bench-bus"));
        auto backend = PortalCaptureBackend::create(mainQueue, captureQueue, bus,
                                                    PortalRestoreToken((desktop.home() / "bench.ini").string()), {},
                                                    desktop.xDisplay());
        const double painting = paintingCostPerSecond(paintWidget, seconds);
        auto watch = std::make_shared<Watch>();
        auto stream = startStream(*backend, watch, [&] {
            // The portal's steps need this thread's event loop until the dialog is up.
            test::waitForQt([&] { return desktop.dialogShowing(); }, 30s);
            desktop.answerDialog(test::DialogAnswer::share);
        });
        if (!stream) return 2;
        row("GNOME, ScreenCast portal + PipeWire", measure(watch, processOf("mutter", desktop.runtimeDir().string()), paintWidget, seconds, samples, painting));
        stream->stopCapture();
    }
    {
        // The square on sway: a window of the bench's own on its Xwayland, which the frames keep (it is not
        // marked as the agent's).
        test::SwaySession sway({{"HEADLESS-1", 1920, 1080, 0, 0}});
        if (!sway.running()) return 5;
        ::Display* display = XOpenDisplay(sway.xDisplay().c_str());
        if (!display) return 6;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window window = XCreateWindow(display, DefaultRootWindow(display), square.x(), square.y(),
                                            static_cast<unsigned>(square.width()), static_cast<unsigned>(square.height()),
                                            0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display, window);
        const auto paintWindow = [display, window](QRgb colour) {
            XSetWindowBackground(display, window, colour & 0xffffff);
            XClearWindow(display, window);
            XFlush(display);
        };
        const double painting = paintingCostPerSecond(paintWindow, seconds);
        auto opened = WaylandConnection::open(sway.waylandDisplay());
        auto* connection = std::get_if<std::shared_ptr<WaylandConnection>>(&opened);
        if (!connection) return 7;
        // Our windows are looked up on Xwayland for every frame, as the agent does.
        const std::string xDisplay = sway.xDisplay();
        WlrScreencopyCaptureBackend backend(captureQueue, *connection, [xDisplay](const std::vector<std::int64_t>&) {
            auto xwayland = std::make_shared<XwaylandView>(xDisplay);
            return WlrCoverFinder([xwayland](const GlobalRect& area) {
                xwayland->ownWindowRects({static_cast<std::int64_t>(area.x), static_cast<std::int64_t>(area.y),
                                          static_cast<std::int64_t>(area.width), static_cast<std::int64_t>(area.height)});
                return std::vector<GlobalRect>{};
            });
        });
        auto watch = std::make_shared<Watch>();
        auto stream = startStream(backend, watch, {});
        if (!stream) return 8;
        const std::string socket = sway.swaySocket();
        row("sway, wlroots screen copy", measure(watch, processOf("sway", socket.substr(0, socket.find("/run/"))), paintWindow,
                                                  seconds, samples, painting));
        stream->stopCapture();
        XCloseDisplay(display);
    }
    {
        test::XvfbServer xvfb("1920x1080x24");
        ::Display* display = XOpenDisplay(xvfb.display().c_str());
        if (!display) return 3;
        const auto paintRoot = [display](QRgb colour) {
            GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
            XSetForeground(display, gc, colour & 0xffffff);
            XFillRectangle(display, DefaultRootWindow(display), gc, square.x(), square.y(), square.width(), square.height());
            XFreeGC(display, gc);
            XFlush(display);
        };
        const double painting = paintingCostPerSecond(paintRoot, seconds);
        X11CaptureBackend backend(captureQueue, xvfb.display());
        auto watch = std::make_shared<Watch>();
        auto stream = startStream(backend, watch, {});
        if (!stream) return 4;
        row("Xvfb, X11 path (XDamage + MIT-SHM)", measure(watch, processOf("Xvfb", ""), paintRoot, seconds, samples, painting));
        stream->stopCapture();
        XCloseDisplay(display);
    }
    return 0;
}
