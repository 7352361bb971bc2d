// The cost of a real share, measured on the ondrava binary against the development server (both real
// processes) on the X server named by DISPLAY (a 2880x1800 screen): the agent joins by invite link, the
// staff side starts viewing at 5 frames a second (1280 wide, quality 0.62) and takes control.
// - CPU (utime + stime from /proc, % of one core) of the whole agent connected and not sharing, sharing a
//   still screen, sharing while someone types (10 keys a second) and while the whole screen changes
//   (10 times a second), and under control input; the X server's CPU beside it (XVFB_PID).
// - Screen change -> frame received: the time from the capture tick that first saw the change (the
//   agent's DamageSubtract that follows our drawing, seen through the RECORD extension in server order) to
//   the arrival, on the staff channel, of the first frame whose pixels show it; the frame rate's own wait
//   (drawing -> that tick) is listed apart.
// - The main thread: the agent's answer to the window manager's ping (_NET_WM_PING, answered by Qt from
//   its main thread), one every 5 ms, in every stretch; the longest wait is the longest stall.
// Prints Markdown tables.
// Usage: share_bench [seconds per stretch] [latency samples per kind]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "agent_core/json/Json.h"
#include "agent_core/screen/FrameCodec.h"
#include "bench/CaptureTicks.h"
#include "bench/DesktopPicture.h"
#include "bench/FrameStampLog.h"
#include "bench/MainThreadProbe.h"
#include "bench/ProcessCpu.h"
#include "bench/RfbViewer.h"
#include "bench/StaffChannel.h"
#include "bench/Typist.h"
#include "e2e/DevServerProcess.h"

// After Qt's headers, which Xlib's macros (Bool, Status) would break.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <turbojpeg.h>

namespace ondrava::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int screenWidth = 2880;
constexpr int screenHeight = 1800;
const char* const windowTitle = "Ondrava — Quellin";

struct Box {
    int x, y, width, height;
};
// Where the small change is drawn, and the marker that tells the two full-screen pictures apart.
constexpr Box changeBox{400, 1300, 240, 160};
constexpr Box markerBox{2500, 1500, 240, 160};
constexpr unsigned long boxColours[] = {0xE02020, 0x20C020, 0x2040E0, 0xE0E020};
constexpr unsigned long markerColours[] = {0xE02020, 0x2040E0, 0x20C020};

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

void fill(::Display* x, Drawable target, const Box& box, unsigned long rgb) {
    GC gc = XCreateGC(x, target, 0, nullptr);
    XSetForeground(x, gc, rgb);
    XFillRectangle(x, target, gc, box.x, box.y, static_cast<unsigned>(box.width), static_cast<unsigned>(box.height));
    XFreeGC(x, gc);
}

// The top-level window of ours with that title, once it is shown.
std::optional<Window> findWindow(::Display* x, const std::string& title, std::chrono::milliseconds timeout) {
    const Atom name = XInternAtom(x, "_NET_WM_NAME", False);
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(x, children[i], name, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after,
                                   &data) == Success &&
                data) {
                if (std::string(reinterpret_cast<char*>(data), items) == title) found = children[i];
                XFree(data);
            }
        }
        if (children) XFree(children);
        if (found) return found;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// The colour a decoded frame shows at the middle of `box` (screen coordinates), averaged over 5x5 pixels.
struct Rgb {
    int r = 0, g = 0, b = 0;
};
std::optional<Rgb> colourAt(const std::string& frame, const Box& box) {
    const auto read = FrameCodec::read(frame);
    if (!read) return std::nullopt;
    const auto* jpeg = reinterpret_cast<const unsigned char*>(frame.data()) + read->jpegOffset;
    const auto jpegSize = static_cast<unsigned long>(frame.size() - read->jpegOffset);
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    std::optional<Rgb> out;
    if (tjDecompressHeader3(handle, jpeg, jpegSize, &width, &height, &subsampling, &colourspace) == 0) {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        if (tjDecompress2(handle, jpeg, jpegSize, pixels.data(), width, 0, height, TJPF_RGB, 0) == 0) {
            const int cx = (box.x + box.width / 2) * width / screenWidth;
            const int cy = (box.y + box.height / 2) * height / screenHeight;
            Rgb sum;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const auto* p = &pixels[(static_cast<std::size_t>(cy + dy) * static_cast<std::size_t>(width) +
                                             static_cast<std::size_t>(cx + dx)) * 3];
                    sum.r += p[0];
                    sum.g += p[1];
                    sum.b += p[2];
                }
            }
            out = Rgb{sum.r / 25, sum.g / 25, sum.b / 25};
        }
    }
    tjDestroy(handle);
    return out;
}

bool shows(const std::optional<Rgb>& seen, unsigned long rgb) {
    if (!seen) return false;
    const auto near = [](int a, unsigned long b) { return std::abs(a - static_cast<int>(b & 0xFF)) <= 40; };
    return near(seen->r, rgb >> 16) && near(seen->g, rgb >> 8) && near(seen->b, rgb);
}

struct Stretch {
    std::string name;
    double seconds = 0;
    double agentPercent = 0;
    double serverPercent = 0;
    double framesPerSecond = 0;
    double kilobytesPerSecond = 0;
    MainThreadProbe::Figures mainThread;
    std::string note;
};

struct Latency {
    std::string name;
    std::vector<double> tickToFrameMs;  // what is reported: the pipeline, from the tick that saw the change
    std::vector<double> waitMs;         // the frame rate's own wait: drawing -> that tick
    std::vector<FrameStampLog::Seen> arrivals;  // by frame number, for the agent's own stamps
    int missed = 0;                     // no tick or no frame showing the change within 3 s
    int framesWithout = 0;              // frames after the tick that did not show the change yet
};

class Bench {
public:
    Bench(::Display* painter, pid_t agent, pid_t server, std::string display, unsigned long window, StaffChannel& staff,
          CaptureTicks& ticks, test::DevServerProcess& devServer)
        : painter_(painter), agent_(agent), server_(server), display_(std::move(display)), window_(window),
          staff_(staff), ticks_(ticks), devServer_(devServer) {}

    // Runs `step` every `every` (none when absent) for `seconds`, counting frames; CPU over the stretch, or
    // with `probe` the main thread's answers to pings instead (the pings cost the agent CPU of their own).
    Stretch stretch(const std::string& name, double seconds, Clock::duration every, const std::function<void(int)>& step,
                    bool probe = false) {
        Stretch out;
        out.name = name;
        std::optional<MainThreadProbe> prober;
        if (probe) prober.emplace(display_, window_);
        const double agentStart = processCpuMs(agent_);
        const double serverStart = processCpuMs(server_);
        staff_.clear();
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        int frames = 0;
        std::size_t bytes = 0;
        int n = 0;
        auto nextStep = start;
        while (Clock::now() < end) {
            if (step && Clock::now() >= nextStep) {
                step(n++);
                nextStep += every;
            }
            const auto until = std::min(end, step ? nextStep : end);
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (const auto frame = staff_.next(std::max(wait, 0ms))) {
                ++frames;
                bytes += frame->bytes.size();
            }
        }
        const double wall = msBetween(start, Clock::now());
        out.seconds = wall / 1000.0;
        out.agentPercent = 100.0 * (processCpuMs(agent_) - agentStart) / wall;
        out.serverPercent = server_ > 0 ? 100.0 * (processCpuMs(server_) - serverStart) / wall : 0;
        out.framesPerSecond = frames / out.seconds;
        out.kilobytesPerSecond = static_cast<double>(bytes) / 1000.0 / out.seconds;
        if (prober) out.mainThread = prober->take();
        return out;
    }

    // The same stretch served by another program (`peer`) to `viewer` instead of by the agent.
    Stretch peerStretch(const std::string& name, double seconds, Clock::duration every,
                        const std::function<void(int)>& step, pid_t peer, const RfbViewer& viewer) {
        Stretch out;
        out.name = name;
        const double peerStart = processCpuMs(peer);
        const double serverStart = processCpuMs(server_);
        const auto updatesStart = viewer.updates();
        const auto bytesStart = viewer.bytes();
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        int n = 0;
        for (auto nextStep = start; nextStep < end; nextStep += every) {
            std::this_thread::sleep_until(nextStep);
            step(n++);
        }
        std::this_thread::sleep_until(end);
        const double wall = msBetween(start, Clock::now());
        out.seconds = wall / 1000.0;
        out.agentPercent = 100.0 * (processCpuMs(peer) - peerStart) / wall;
        out.serverPercent = server_ > 0 ? 100.0 * (processCpuMs(server_) - serverStart) / wall : 0;
        out.framesPerSecond = static_cast<double>(viewer.updates() - updatesStart) / out.seconds;
        out.kilobytesPerSecond = static_cast<double>(viewer.bytes() - bytesStart) / 1000.0 / out.seconds;
        return out;
    }

    // One change after another, each drawn at a random moment at least 300 ms after the last frame (so
    // that it lands anywhere in the capture's 200 ms tick and nothing of the one before is in flight).
    Latency latency(const std::string& name, int samples, const std::function<unsigned long(int)>& draw,
                    const Box& where) {
        Latency out;
        out.name = name;
        std::mt19937 random(42);
        std::uniform_int_distribution<int> pause(300, 700);
        for (int i = 0; i < samples; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            staff_.clear();
            const std::uint64_t before = ticks_.drawings();
            const unsigned long colour = draw(i);
            XSync(painter_, False);
            const auto drawn = Clock::now();
            const auto tick = ticks_.tickAfter(before + 1, 3s);
            std::optional<Clock::time_point> arrived;
            std::int64_t seq = 0;
            while (tick && !arrived) {
                const auto frame = staff_.next(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::max(Clock::duration::zero(), drawn + 3s - Clock::now())));
                if (!frame) break;
                if (frame->at < *tick) continue;  // sent before the change was seen
                if (shows(colourAt(frame->bytes, where), colour)) {
                    arrived = frame->at;
                    const auto read = FrameCodec::read(frame->bytes);
                    seq = read ? read->header.integer("seq").value_or(0) : 0;
                } else {
                    ++out.framesWithout;
                }
            }
            if (!tick || !arrived) {
                ++out.missed;
                continue;
            }
            out.tickToFrameMs.push_back(msBetween(*tick, *arrived));
            out.arrivals.push_back({*tick, *arrived, seq});
            out.waitMs.push_back(msBetween(drawn, *tick));
        }
        return out;
    }

    void send(const std::string& message) { devServer_.post("/control/agents/1/send", R"({"message":)" + message + "}"); }

private:
    ::Display* painter_;
    pid_t agent_;
    pid_t server_;
    std::string display_;
    unsigned long window_;
    StaffChannel& staff_;
    CaptureTicks& ticks_;
    test::DevServerProcess& devServer_;
};

// A window of ours that takes the staff member's input, and counts what it receives.
class InputTarget {
public:
    static constexpr Box area{1500, 300, 1200, 600};

    explicit InputTarget(::Display* x) : x_(x) {
        window_ = XCreateSimpleWindow(x, DefaultRootWindow(x), area.x, area.y, area.width, area.height, 0, 0, 0xF4F4F4);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(x, window_, CWOverrideRedirect, &attributes);
        XSelectInput(x, window_, KeyPressMask | ButtonPressMask | PointerMotionMask);
        XMapRaised(x, window_);
        XSync(x, False);
        XSetInputFocus(x, window_, RevertToPointerRoot, CurrentTime);
        XSync(x, False);
    }
    ~InputTarget() {
        XDestroyWindow(x_, window_);
        XSync(x_, False);
    }

    void count() {
        XEvent event;
        while (XCheckWindowEvent(x_, window_, KeyPressMask | ButtonPressMask | PointerMotionMask, &event)) {
            if (event.type == KeyPress) ++keys;
            if (event.type == ButtonPress) ++buttons;
            if (event.type == MotionNotify) ++motions;
        }
    }

    int keys = 0, buttons = 0, motions = 0;

private:
    ::Display* x_;
    Window window_ = 0;
};

// The staff member's input at 20 events a second: mostly pointer moves over the target, a click, a key,
// a typed Vietnamese text and a wheel notch each second.
std::string controlInput(int n) {
    const double x = (InputTarget::area.x + 100 + (n * 37) % (InputTarget::area.width - 200)) / double(screenWidth);
    const double y = (InputTarget::area.y + 100 + (n * 53) % (InputTarget::area.height - 200)) / double(screenHeight);
    const std::string at = R"("x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y);
    switch (n % 20) {
    case 0:
        return R"({"type":"controlInput","action":"click",)" + at + "}";
    case 5:
        return R"({"type":"controlInput","action":"key","key":"x"})";
    case 10:
        return R"({"type":"controlInput","action":"text","text":"xin chào"})";
    case 15:
        return R"({"type":"controlInput","action":"wheel","delta":-1,)" + at + "}";
    default:
        return R"({"type":"controlInput","action":"move",)" + at + "}";
    }
}

void printStretches(const std::vector<Stretch>& cpu, const std::vector<Stretch>& mainThread) {
    std::printf("| Stretch | s | agent CPU, %% of a core | X server CPU, %% of a core | frames/s | kB/s sent |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (const auto& s : cpu) {
        std::printf("| %s | %.0f | %.2f | %.2f | %.1f | %.1f |\n", s.name.c_str(), s.seconds, s.agentPercent,
                    s.serverPercent, s.framesPerSecond, s.kilobytesPerSecond);
    }
    std::printf("\n| Main thread, answering a ping every 5 ms | s | pings | longest ms | p99 ms | median ms |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (const auto& s : mainThread) {
        std::printf("| %s | %.0f | %zu | %.1f | %.2f | %.2f |\n", s.name.c_str(), s.seconds, s.mainThread.answers,
                    s.mainThread.longestMs, s.mainThread.p99Ms, s.mainThread.medianMs);
    }
    for (const auto& s : cpu) {
        if (!s.note.empty()) std::printf("\n%s: %s\n", s.name.c_str(), s.note.c_str());
    }
}

void printLatencies(const std::vector<Latency>& latencies) {
    std::printf("\n| Change -> frame received | samples | median ms | p95 ms | max ms | over 30 ms | frame rate's wait, median (excluded) | missed | frames after the tick without it |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& l : latencies) {
        const auto slow = std::count_if(l.tickToFrameMs.begin(), l.tickToFrameMs.end(), [](double ms) { return ms > 30; });
        std::printf("| %s | %zu | %.1f | %.1f | %.1f | %td | %.1f | %d | %d |\n", l.name.c_str(), l.tickToFrameMs.size(),
                    percentile(l.tickToFrameMs, 50), percentile(l.tickToFrameMs, 95), percentile(l.tickToFrameMs, 100),
                    slow, percentile(l.waitMs, 50), l.missed, l.framesWithout);
    }
}

// A TCP port on the loopback that nobody listens on right now.
std::optional<unsigned short> freePort() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context);
    boost::system::error_code ec;
    acceptor.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec) acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), 0}, ec);
    if (ec) return std::nullopt;
    return acceptor.local_endpoint().port();
}

// The machine's one-minute load average, for reading wall-clock figures.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

int run(double seconds, int samples) {
    const std::string loadAtStart = loadAverage();
    ::Display* painter = XOpenDisplay(nullptr);
    if (!painter) {
        std::fprintf(stderr, "share_bench: no X server (DISPLAY)\n");
        return 1;
    }
    if (DisplayWidth(painter, DefaultScreen(painter)) != screenWidth ||
        DisplayHeight(painter, DefaultScreen(painter)) != screenHeight) {
        std::fprintf(stderr, "share_bench: the X screen must be %dx%d\n", screenWidth, screenHeight);
        return 1;
    }
    const std::string display = DisplayString(painter);
    // Three, so that a capture tick never finds the picture it saw at the tick before.
    const unsigned long pictures[3] = {desktopPicture(painter, 0), desktopPicture(painter, 1), desktopPicture(painter, 2)};
    for (int i = 0; i < 3; ++i) fill(painter, pictures[i], markerBox, markerColours[i]);
    setWallpaper(painter, pictures[0]);

    test::DevServerProcess devServer;
    if (!devServer.running()) {
        std::fprintf(stderr, "share_bench: the development server did not start\n");
        return 1;
    }
    const auto session = devServer.post("/control/sessions", "{}");
    const auto link = session.body ? session.body->string("inviteLink") : std::nullopt;
    if (!link) {
        std::fprintf(stderr, "share_bench: no session\n");
        return 1;
    }

    QTemporaryDir home;
    for (const char* folder : {"run", "config", "data", "cache"}) QDir(home.path()).mkpath(folder);
    QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("SESSION_MANAGER");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("SUPPORT_API_BASE", QString::fromStdString(devServer.apiBase()));
    // The agent stamps each frame's stages; the stamps are read back for the latency samples.
    env.insert("ONDRAVA_FRAME_STAMPS", home.filePath("stamps"));
    QProcess agent;
    agent.setProcessEnvironment(env);
    agent.setStandardOutputFile(home.filePath("agent.out"));
    agent.setStandardErrorFile(home.filePath("agent.err"));
    agent.start(QStringLiteral(ONDRAVA_APP), {QString::fromStdString(*link)});
    if (!agent.waitForStarted(10000)) {
        std::fprintf(stderr, "share_bench: ondrava did not start\n");
        return 1;
    }
    const auto agentPid = static_cast<pid_t>(agent.processId());
    const auto ready = [&devServer] {
        const auto reply = devServer.get("/control/agents/1");
        return reply.body && reply.body->boolean("connected") == true && reply.body->object("ready").has_value();
    };
    const auto deadline = Clock::now() + 30s;
    while (!ready() && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
    const auto window = findWindow(painter, windowTitle, 10s);
    if (!ready() || !window) {
        std::fprintf(stderr, "share_bench: the agent did not join and show its window\n");
        return 1;
    }

    // Out of the way of the typing and the changes below: what our windows cover is left out of the frames.
    XMoveWindow(painter, *window, 40, 80);
    XSync(painter, False);

    StaffChannel staff(devServer.port(), devServer.key());
    CaptureTicks ticks(display, painter);
    if (!MainThreadProbe(display, *window).running() || !staff.connected() || !ticks.running()) {
        std::fprintf(stderr, "share_bench: no answer to pings, no staff channel or no RECORD\n");
        return 1;
    }
    const char* xvfb = std::getenv("XVFB_PID");
    Bench bench(painter, agentPid, xvfb ? static_cast<pid_t>(std::atoi(xvfb)) : 0, display, *window, staff, ticks, devServer);
    std::vector<Stretch> stretches;
    std::vector<Stretch> stalls;
    std::this_thread::sleep_for(3s);  // the window's first paints and the first pings are over
    stretches.push_back(bench.stretch("connected, not sharing", seconds, {}, {}));
    stalls.push_back(bench.stretch("connected, not sharing", seconds, {}, {}, true));

    bench.send(R"({"type":"screenStart","monitor":0,"fps":5,"maxWidth":1280,"quality":0.62,"viewer":"Bench"})");
    if (!staff.next(20s)) {
        std::fprintf(stderr, "share_bench: no frame arrived\n");
        return 1;
    }
    std::this_thread::sleep_for(3s);
    stretches.push_back(bench.stretch("sharing a still screen", seconds, {}, {}));
    {
        Typist typist(painter);
        stretches.push_back(bench.stretch("sharing, typing in an editor (10 keys/s)", seconds, 100ms,
                                          [&typist](int) { typist.type(); }));
    }
    GC gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
    const auto showPicture = [&](int n) {
        XCopyArea(painter, pictures[n % 3], DefaultRootWindow(painter), gc, 0, 0, screenWidth, screenHeight, 0, 0);
        XSync(painter, False);
    };
    stretches.push_back(bench.stretch("sharing, the whole screen changes (10/s)", seconds, 100ms, showPicture));
    stalls.push_back(bench.stretch("sharing, the whole screen changes (10/s)", seconds, 100ms, showPicture, true));

    std::vector<Latency> latencies;
    latencies.push_back(bench.latency("a 240x160 box changes colour", samples, [&](int n) {
        fill(painter, DefaultRootWindow(painter), changeBox, boxColours[n % 4]);
        return boxColours[n % 4];
    }, changeBox));
    showPicture(0);  // the first change below shows the other picture
    std::this_thread::sleep_for(1s);
    latencies.push_back(bench.latency("the whole screen changes", samples, [&](int n) {
        XCopyArea(painter, pictures[(n + 1) % 3], DefaultRootWindow(painter), gc, 0, 0, screenWidth, screenHeight, 0, 0);
        return markerColours[(n + 1) % 3];
    }, markerBox));

    {
        InputTarget target(painter);
        bench.send(R"({"type":"controlRequest","viewer":"Bench"})");
        const auto granted = [&devServer] {
            const auto reply = devServer.get("/control/agents/1");
            const auto state = reply.body ? reply.body->object("controlState") : std::nullopt;
            return state && state->string("state") == "granted";
        };
        const auto grantDeadline = Clock::now() + 10s;
        while (!granted() && Clock::now() < grantDeadline) std::this_thread::sleep_for(50ms);
        if (!granted()) {
            std::fprintf(stderr, "share_bench: control was not granted\n");
            return 1;
        }
        int sent = 0;
        const auto play = [&](int n) {
            bench.send(controlInput(n));
            ++sent;
            target.count();
        };
        auto input = bench.stretch("sharing, control input (20 events/s)", seconds, 50ms, play);
        stalls.push_back(bench.stretch("sharing, control input (20 events/s)", seconds, 50ms, play, true));
        bench.send(R"({"type":"controlRelease"})");
        std::this_thread::sleep_for(1s);
        target.count();
        input.note = std::to_string(sent) + " events sent over both stretches; the target window received " + std::to_string(target.motions) +
                     " motions, " + std::to_string(target.buttons) + " button presses (clicks and wheel notches), " +
                     std::to_string(target.keys) + " key presses";
        stretches.push_back(input);
    }
    bench.send(R"({"type":"screenStop"})");

    // The peer: a VNC server on the same desktop, serving one viewer that asks as often as our staff side
    // gets frames, once our share has stopped.
    std::vector<Stretch> peer;
    std::string peerNote;
    if (const auto port = freePort()) {
        QProcess vnc;
        vnc.setProcessEnvironment(env);
        vnc.setStandardOutputFile(home.filePath("x11vnc.out"));
        vnc.setStandardErrorFile(home.filePath("x11vnc.err"));
        vnc.start(QStringLiteral("x11vnc"), {"-display", QString::fromStdString(display), "-rfbport",
                                             QString::number(*port), "-localhost", "-nopw", "-forever", "-shared",
                                             "-nonc", "-norc"});
        std::optional<RfbViewer> viewer;
        const auto vncDeadline = Clock::now() + 15s;
        while (vnc.waitForStarted(10000) && Clock::now() < vncDeadline) {
            viewer.emplace(*port, 200ms);
            if (viewer->connected()) break;
            viewer.reset();
            std::this_thread::sleep_for(100ms);
        }
        if (viewer && viewer->connected()) {
            const auto vncPid = static_cast<pid_t>(vnc.processId());
            std::this_thread::sleep_for(3s);  // the first whole screen is sent
            peer.push_back(bench.peerStretch("x11vnc, one viewer, a still screen", seconds, 1s, [](int) {}, vncPid, *viewer));
            {
                Typist typist(painter);
                peer.push_back(bench.peerStretch("x11vnc, one viewer, typing in an editor (10 keys/s)", seconds, 100ms,
                                                 [&typist](int) { typist.type(); }, vncPid, *viewer));
            }
            peer.push_back(bench.peerStretch("x11vnc, one viewer, the whole screen changes (10/s)", seconds, 100ms,
                                             showPicture, vncPid, *viewer));
            peerNote = "x11vnc serves " + std::to_string(viewer->width()) + "x" + std::to_string(viewer->height()) +
                       " in ZRLE; the viewer asks for an incremental update at most every 200 ms.";
        } else {
            peerNote = "x11vnc did not serve the viewer" + (viewer ? ": " + viewer->error() : std::string());
        }
        viewer.reset();
        vnc.terminate();
        if (!vnc.waitForFinished(5000)) vnc.kill();
    }
    XFreeGC(painter, gc);

    std::printf("Agent pid %d on %s, %.0f s per stretch, %d latency samples per kind; load average at the start %s, "
                "at the end %s.\n\n",
                agentPid, display.c_str(), seconds, samples, loadAtStart.c_str(), loadAverage().c_str());
    printStretches(stretches, stalls);
    if (!peer.empty()) {
        std::printf("\n| Peer stretch | s | x11vnc CPU, %% of a core | X server CPU, %% of a core | updates/s | kB/s sent |\n");
        std::printf("|---|---:|---:|---:|---:|---:|\n");
        for (const auto& s : peer) {
            std::printf("| %s | %.0f | %.2f | %.2f | %.1f | %.1f |\n", s.name.c_str(), s.seconds, s.agentPercent,
                        s.serverPercent, s.framesPerSecond, s.kilobytesPerSecond);
        }
    }
    if (!peerNote.empty()) std::printf("\n%s\n", peerNote.c_str());
    printLatencies(latencies);
    FrameStampLog stamps(home.filePath("stamps").toStdString());
    stamps.read();
    for (const auto& l : latencies) {
        stamps.print(l.name, l.arrivals, 30);
    }

    agent.terminate();
    if (!agent.waitForFinished(15000)) agent.kill();
    XCloseDisplay(painter);
    return 0;
}

}  // namespace
}  // namespace ondrava::bench

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 40;
    return ondrava::bench::run(seconds, samples);
}
