/*
 * Runs the agent end to end against a development server on a virtual X display with three
 * monitors, the test playing both staff member and customer. The suite fixture starts Xvfb,
 * defines the monitors with xrandr, then creates the QApplication and runtime once; each test gets
 * a fresh server, settings directory and painted desktop, and a session started with a code the
 * server issues. Staff messages go through the server; the tests then poll server state, X input
 * state and visible Qt widgets until the expected outcome shows or a timeout passes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <poll.h>
#include <unistd.h>

#include "agent_core/control/DisplayRect.h"
#include "app/control/QtActiveApplication.h"
#include "agent/AgentRuntime.h"
#include "app/ui/ElidingLabel.h"
#include "e2e/DevServerProcess.h"
#include "e2e/StaffMember.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

// Last: Xlib defines macros (Status, None) that the headers above use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// Rectangles in root-window pixels; the fixture's xrandr monitors and the desktop's windows use
// the same ones.
struct Monitor {
    const char* name;
    int x, y, width, height;
    unsigned long colour;  // what the test paints it with
};

// Three monitors on one screen, numbered as the agent orders them: the primary first, then by left edge.
// The one on the right is lower than the others and away from the origin.
const Monitor monitors[] = {
    {"LEFT", 0, 0, 1280, 800, 0xd02020},
    {"MID", 1280, 0, 1024, 768, 0x20b040},
    {"RIGHT", 2304, 100, 1280, 1024, 0x2040d0},
};
// A colour distinct from every monitor's, used to make the captured screen change.
constexpr unsigned long repainted = 0xe0c020;

// Compares each 8-bit channel of a 0xRRGGBB colour within the tolerance, since JPEG and blending
// shift channels. For MID's 0x20b040, a pixel of (40, 170, 70) passes: each channel is within 48
// of (32, 176, 64).
bool near(QRgb pixel, unsigned long colour, int tolerance = 48) {
    return std::abs(qRed(pixel) - static_cast<int>((colour >> 16) & 0xff)) <= tolerance &&
           std::abs(qGreen(pixel) - static_cast<int>((colour >> 8) & 0xff)) <= tolerance &&
           std::abs(qBlue(pixel) - static_cast<int>(colour & 0xff)) <= tolerance;
}

std::filesystem::path artifacts() {
    std::filesystem::path dir;
    // A non-empty ONDRAVA_ARTIFACTS chooses the directory; otherwise it is "artifacts" three
    // levels above the running executable.
    if (const char* env = std::getenv("ONDRAVA_ARTIFACTS"); env && *env) {
        dir = env;
    } else {
        char exe[4096];
        // readlink does not terminate the path, so the string is built from the returned length; a
        // failure gives an empty path.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        dir = std::filesystem::path(std::string(exe, n > 0 ? static_cast<std::size_t>(n) : 0))
                  .parent_path()
                  .parent_path()
                  .parent_path() /
              "artifacts";
    }
    // Creation errors are ignored; a save into a missing directory then just returns false.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

// The test's own X client: one painted window over each monitor that records the presses it gets, and the
// customer's hand on the real pointer (XTest).
class Desktop {
public:
    // Opens its own connection to the named display; on failure no windows are made and open()
    // reports false.
    explicit Desktop(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        if (!display_) return;
        for (const Monitor& m : monitors) {
            XSetWindowAttributes a{};
            // override_redirect keeps each window exactly on its monitor's rectangle; the event
            // mask makes presses on it reach this client.
            a.override_redirect = True;
            a.background_pixel = m.colour;
            a.event_mask = ButtonPressMask | ButtonReleaseMask;
            windows_.push_back(XCreateWindow(display_, DefaultRootWindow(display_), m.x, m.y,
                                             static_cast<unsigned>(m.width), static_cast<unsigned>(m.height), 0,
                                             CopyFromParent, InputOutput, CopyFromParent,
                                             CWOverrideRedirect | CWBackPixel | CWEventMask, &a));
            XMapWindow(display_, windows_.back());
        }
        // Waits until the server has processed every creation and mapping before the session
        // starts capturing.
        XSync(display_, False);
    }
    ~Desktop() {
        if (display_) XCloseDisplay(display_);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool open() const { return display_ != nullptr; }

    void repaint(int monitor, unsigned long colour) {
        // Changing the background and clearing the window repaints it, so the capture sees a
        // changed screen.
        XSetWindowBackground(display_, windows_.at(static_cast<std::size_t>(monitor)), colour);
        XClearWindow(display_, windows_.at(static_cast<std::size_t>(monitor)));
        XSync(display_, False);
    }

    // Presses received so far, as (monitor, x, y) within the monitor.
    struct Press {
        int monitor, x, y;
        unsigned button;
    };
    // Drains queued X events, keeping only button presses on the monitor windows, and accumulates
    // them, so each call returns every press since the desktop was made.
    std::vector<Press> presses() {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type != ButtonPress) continue;
            for (std::size_t i = 0; i < windows_.size(); ++i) {
                if (windows_[i] == e.xbutton.window) {
                    // Event coordinates are window-relative, and each window covers its monitor
                    // exactly, so they are positions within the monitor.
                    presses_.push_back({static_cast<int>(i), e.xbutton.x, e.xbutton.y, e.xbutton.button});
                }
            }
        }
        return presses_;
    }

    void click(QPoint global) {
        // XTest moves the real pointer on the current screen (-1), then presses and releases
        // button 1, as a customer's click would.
        XTestFakeMotionEvent(display_, -1, global.x(), global.y(), CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

    // Mouse buttons down on the server.
    unsigned buttonsDown() {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        // Only the five button bits of the pointer mask count; modifiers are ignored.
        return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    }
    // Keys down on the server.
    int keysDown() {
        char keys[32] = {};
        // XQueryKeymap fills 32 bytes, one bit per keycode, so counting set bits gives the number
        // of keys down.
        XQueryKeymap(display_, keys);
        int down = 0;
        for (char byte : keys) down += __builtin_popcount(static_cast<unsigned char>(byte));
        return down;
    }

    // What the whole screen shows, every window included.
    QImage screenshot() {
        const int width = DisplayWidth(display_, DefaultScreen(display_));
        const int height = DisplayHeight(display_, DefaultScreen(display_));
        // Reads the root window in ZPixmap format, which holds every window's pixels as shown.
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image) return {};
        QImage out(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            // The alpha byte is forced opaque, since the X pixel carries none.
            for (int x = 0; x < width; ++x) out.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xff000000u);
        }
        XDestroyImage(image);
        return out;
    }

private:
    ::Display* display_;
    std::vector<Window> windows_;
    std::vector<Press> presses_;
};

// A text field of another program, as X sees one: a small window holding the keyboard focus that turns each
// key press into the character its key shows at that moment, with Shift and Caps Lock applied as a client
// would. Its own thread reads the keys as they come, as a responsive application does.
class TypedText {
public:
    // Its own display connection lets the reader thread wait on the socket without sharing Xlib
    // state with the Desktop.
    TypedText(const std::string& name, QPoint at) : display_(XOpenDisplay(name.c_str())) {
        if (!display_) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0xffffff;
        a.event_mask = KeyPressMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), at.x(), at.y(), 240, 40, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XMapRaised(display_, window_);
        XSync(display_, False);
        // Started only once the window is mapped; if the display failed to open, no thread exists
        // and the destructor joins nothing.
        thread_ = std::thread([this] { read(); });
    }
    ~TypedText() {
        // stop_ is checked after each poll of at most 20 ms, so join returns soon; the display
        // closes only after the thread stops using it.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) XCloseDisplay(display_);
    }
    TypedText(const TypedText&) = delete;
    TypedText& operator=(const TypedText&) = delete;

    bool open() const { return display_ != nullptr; }
    // No window manager runs: the keyboard goes where it is sent.
    void focus() {
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }
    std::string text() {
        std::lock_guard guard(lock_);
        return text_;
    }

private:
    void read() {
        // Events already read into Xlib's queue are drained first by XPending, since poll sees
        // only unread data on the socket.
        pollfd watched{ConnectionNumber(display_), POLLIN, 0};
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent e;
                XNextEvent(display_, &e);
                if (e.type == KeyPress) typed(e.xkey);
            }
            poll(&watched, 1, 20);
        }
    }
    void typed(const XKeyEvent& key) {
        int perKeycode = 0;
        KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(key.keycode), 1, &perKeycode);
        if (!syms) return;
        const bool shift = key.state & ShiftMask;
        // Column 0 of the keycode's mapping is the unshifted keysym and column 1 the shifted one;
        // a keycode with one column uses it either way.
        KeySym sym = perKeycode > 1 && shift ? syms[1] : syms[0];
        XFree(syms);
        // Caps Lock without Shift upper-cases the keysym, so "h" typed with Caps Lock on gives
        // "H"; with Shift held, the shifted column stands.
        if (!shift && (key.state & LockMask)) {
            KeySym lower = 0, upper = 0;
            XConvertCase(sym, &lower, &upper);
            sym = upper;
        }
        char32_t c = 0;
        // Latin-1 keysyms equal their code points; keysyms of the form 0x01XXXXXX carry a Unicode
        // code point in the low 24 bits, e.g. 0x01001EBF is U+1EBF "ế". Any other keysym, such as
        // a modifier, adds nothing.
        if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) c = static_cast<char32_t>(sym);
        if ((sym & 0xff000000) == 0x01000000) c = static_cast<char32_t>(sym & 0xffffff);
        if (c == 0) return;
        std::lock_guard guard(lock_);
        // The lock guards text_ against text() called from the test thread.
        text_ += QString::fromUcs4(&c, 1).toStdString();
    }

    ::Display* display_;
    Window window_ = 0;
    std::atomic<bool> stop_ = false;
    std::mutex lock_;
    std::string text_;
    std::thread thread_;
};

// One Xvfb, one application and one runtime for the whole binary; a server and a session for each test.
class ScreenShareIntegration : public ::testing::Test {
protected:
    // If Xvfb fails to start this returns early with runtime still null, and each SetUp then fails
    // its assertions.
    static void SetUpTestSuite() {
        xvfb = new XvfbServer("3584x1200x24");
        if (!xvfb->running()) return;
        // The asterisk on LEFT makes it primary, so the agent lists it first, as the monitors
        // table expects.
        xvfb->run({"xrandr", "--setmonitor", "MID", "1024/270x768/203+1280+0", "screen"});
        xvfb->run({"xrandr", "--setmonitor", "*LEFT", "1280/338x800/211+0+0", "none"});
        xvfb->run({"xrandr", "--setmonitor", "RIGHT", "1280/338x1024/270+2304+100", "none"});
        // DISPLAY and the xcb platform must be set before the QApplication is made, so Qt connects
        // to this Xvfb.
        setenv("DISPLAY", xvfb->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps references to argc and argv, so they are static to outlive it.
        static int argc = 1;
        static char name[] = "integration_tests";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        runtime = AgentRuntime::create().release();
    }
    static void TearDownTestSuite() {
        // Deleted in reverse order of creation: the runtime before the application it may use, and
        // the display last.
        delete runtime;
        delete application;
        delete xvfb;
    }

    void SetUp() override {
        ASSERT_TRUE(xvfb->running());
        ASSERT_NE(runtime, nullptr);
        ASSERT_TRUE(home.isValid());
        // Points QSettings' user scope at a fresh temporary directory, so nothing a previous test
        // saved carries over.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
        ASSERT_TRUE(server.running()) << "ondrava-devserver did not start";
        ASSERT_TRUE(desktop.open());

        const auto created = server.post("/control/sessions");
        ASSERT_EQ(created.status, 200);
        sessionId = created.body->integer("sessionId").value_or(-1);
        session = runtime->makeSession(AgentConfig(server.apiBase()),
                                       *Credential::code(created.body->string("code").value_or("")));
        session->start();
        // Setup is done only once the server lists an agent for this session with a "ready"
        // object; its agentId addresses every staff message.
        ASSERT_TRUE(eventually([&] { return agent() && agent()->object("ready"); }));
        agentId = agent()->integer("agentId").value_or(-1);
    }

    void TearDown() override {
        // Ends the session if the test has not, then waits for the stop bar to go, so the next
        // test starts with none showing.
        if (session && !session->ended()) session->end();
        session.reset();
        EXPECT_TRUE(waitForQt([] { return !stopButton(); }, 5s)) << "the stop bar stayed";
    }

    // Looks up this test's agent by session id; absent when the server lists none yet or the reply
    // has no agents array.
    std::optional<JsonObject> agent() {
        const auto reply = server.get("/control/agents");
        const auto agents = reply.body ? reply.body->array("agents") : std::nullopt;
        for (const JsonValue& a : agents.value_or(JsonArray{})) {
            if (a.asObject() && a.asObject()->integer("sessionId") == sessionId) return *a.asObject();
        }
        return std::nullopt;
    }

    // The staff member sends one message.
    void staff(const std::string& message) { ASSERT_TRUE(StaffMember(server, agentId).send(message)) << message; }
    // Asks the server for an action by name, as the tests do with "drop" and "bye"; a failed
    // request records a failure.
    void staffAction(const std::string& action) { ASSERT_TRUE(StaffMember(server, agentId).act(action)) << action; }

    std::vector<JsonObject> sent(const std::string& type) { return StaffMember(server, agentId).received(type); }
    // The state message number `index` of a type, once it has come.
    std::optional<JsonObject> state(const std::string& type, std::size_t index) {
        std::vector<JsonObject> all;
        // Polls until more than index messages of the type have come, so index 0 waits for the
        // first.
        if (!eventually([&] { return (all = sent(type)).size() > index; })) return std::nullopt;
        return all[index];
    }

    std::int64_t frameCount() {
        const auto reply = server.get("/control/agents/" + std::to_string(agentId) + "/frames");
        return reply.body ? reply.body->integer("valid").value_or(0) : 0;
    }
    QImage lastFrame() {
        const auto reply = server.get("/control/agents/" + std::to_string(agentId) + "/frames/last.jpg");
        if (reply.status != 200) return {};
        // Decodes the latest frame's JPEG bytes; a non-200 reply or undecodable data gives a null
        // image.
        return QImage::fromData(reinterpret_cast<const uchar*>(reply.text.data()), static_cast<int>(reply.text.size()),
                                "JPEG");
    }
    // The first frame after `after` frames whose centre shows `colour`.
    QImage frameShowing(unsigned long colour, std::int64_t after) {
        // Only the centre pixel is checked; on timeout the last fetched image is returned, which
        // may be null or of another colour.
        QImage image;
        eventually([&] {
            if (frameCount() <= after) return false;
            image = lastFrame();
            return !image.isNull() && near(image.pixel(image.width() / 2, image.height() / 2), colour);
        });
        return image;
    }

    bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
        return waitForQtPaced(condition, timeout);
    }

    // Searches every widget of the application for a visible push button with exactly this label;
    // null when none shows.
    static QPushButton* visibleButton(const QString& text) {
        for (QWidget* w : QApplication::allWidgets()) {
            auto* button = qobject_cast<QPushButton*>(w);
            if (button && button->text() == text && button->isVisible()) return button;
        }
        return nullptr;
    }
    // The stop bar is found by its "Dừng" button, so no such visible button means no bar.
    static QPushButton* stopButton() { return visibleButton(QStringLiteral("Dừng")); }
    static QString barText() {
        QPushButton* button = stopButton();
        if (!button) return {};
        // Uses the full text of the first ElidingLabel in the button's window, so a text cut short
        // on screen still compares whole.
        const auto labels = button->window()->findChildren<ElidingLabel*>();
        return labels.isEmpty() ? QString() : labels.front()->fullText();
    }
    static bool barOn(int monitor) {
        QPushButton* button = stopButton();
        if (!button) return false;
        const QRect frame = button->window()->frameGeometry();
        const Monitor& m = monitors[monitor];
        // True only when the bar's whole frame, decorations included, lies inside the monitor's
        // rectangle.
        return QRect(m.x, m.y, m.width, m.height).contains(frame);
    }
    static QPoint centreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    std::string input(const std::string& action, double x, double y) { return StaffMember::input(action, x, y); }
    // The normalised position on a monitor of a global point.
    std::pair<double, double> normalised(int monitor, QPoint global) {
        const Monitor& m = monitors[monitor];
        // Divides by width-1 and height-1 so the last pixel maps to 1.0; on RIGHT, the global
        // point (2944, 611) gives (640/1279, 511/1023) ≈ (0.5004, 0.4995).
        return {static_cast<double>(global.x() - m.x) / (m.width - 1), static_cast<double>(global.y() - m.y) / (m.height - 1)};
    }

    static XvfbServer* xvfb;
    static QApplication* application;
    static AgentRuntime* runtime;

    QTemporaryDir home;
    DevServerProcess server;
    // Built before SetUp runs, so the monitor windows are up before the session starts capturing.
    Desktop desktop{xvfb ? xvfb->display() : std::string()};
    std::int64_t sessionId = -1;
    std::int64_t agentId = -1;
    std::shared_ptr<SupportSession> session;
};

XvfbServer* ScreenShareIntegration::xvfb = nullptr;
QApplication* ScreenShareIntegration::application = nullptr;
AgentRuntime* ScreenShareIntegration::runtime = nullptr;

TEST_F(ScreenShareIntegration, StaffViewsSwitchesControlsAndTheCustomerStopsAndConsentsAgain) {
    // Viewing: the monitors as X has them, the frames showing the chosen one, the bar on it.
    staff(R"({"type":"screenStart","viewer":"Lan","monitor":1})");
    // screenState indices count messages across this whole test: 0 sharing, 1 the switch, 2
    // stopped, 3 asking, 4 sharing again.
    auto sharing = state("screenState", 0);
    ASSERT_TRUE(sharing);
    EXPECT_EQ(sharing->string("state"), "sharing");
    EXPECT_EQ(sharing->integer("monitor"), 1);
    const auto listed = sharing->array("monitors");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const JsonObject& m = *(*listed)[i].asObject();
        EXPECT_EQ(m.integer("index"), static_cast<std::int64_t>(i));
        EXPECT_EQ(m.integer("width"), monitors[i].width);
        EXPECT_EQ(m.integer("height"), monitors[i].height);
        // Only index 0 is primary, matching LEFT's asterisk in the xrandr setup.
        EXPECT_EQ(m.boolean("primary"), i == 0);
    }
    QImage frame = frameShowing(monitors[1].colour, 0);
    ASSERT_FALSE(frame.isNull()) << "no frame of MID";
    // The frame has MID's full pixel size before any quality change.
    EXPECT_EQ(frame.size(), QSize(1024, 768));
    ASSERT_TRUE(waitForQt([] { return barOn(1); }));
    EXPECT_EQ(barText(), QStringLiteral("●  Lan đang xem màn hình"));

    // Switching: frames and bar move to the monitor on the right.
    staff(R"({"type":"screenMonitor","monitor":2})");
    auto moved = state("screenState", 1);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->integer("monitor"), 2);
    EXPECT_EQ(moved->boolean("monitorChanged"), true);
    // Counting from the current frame count ignores frames of MID already sent.
    frame = frameShowing(monitors[2].colour, frameCount());
    ASSERT_FALSE(frame.isNull()) << "no frame of RIGHT";
    EXPECT_EQ(frame.size(), QSize(1280, 1024));
    EXPECT_TRUE(waitForQt([] { return barOn(2); }));

    // Quality: the next frame is smaller.
    // Only a changed screen sends a new image: the monitor is repainted until one comes at the new size.
    staff(R"({"type":"screenQuality","maxWidth":640,"quality":0.5})");
    bool toggle = false;
    ASSERT_TRUE(eventually([&] {
        // Alternating colours keeps the screen changing so frames keep coming; 640 wide keeps
        // RIGHT's shape, so the height is 1024 × 640/1280 = 512.
        desktop.repaint(2, (toggle = !toggle) ? repainted : monitors[2].colour);
        frame = lastFrame();
        return frame.size() == QSize(640, 512);
    })) << "no frame at the new size";
    const QRgb centre = frame.pixel(320, 256);
    // Either colour may be the one captured, since the repaint alternates.
    EXPECT_TRUE(near(centre, repainted) || near(centre, monitors[2].colour));

    // Control: granted, named on the bar, and a click lands where the staff member pointed.
    staff(R"({"type":"controlRequest"})");
    auto granted = state("controlState", 0);
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->string("state"), "granted");
    EXPECT_FALSE(granted->contains("by"));
    EXPECT_TRUE(waitForQt([] { return barText() == QStringLiteral("●  Lan đang điều khiển máy"); }));

    const Monitor& right = monitors[2];
    // DisplayRect maps the normalised point onto RIGHT; the press must land at the same pixel,
    // truncated, relative to RIGHT's window.
    const ScreenPoint target = DisplayRect{static_cast<double>(right.x), static_cast<double>(right.y),
                                           static_cast<double>(right.width), static_cast<double>(right.height)}
                                   .point(0.25, 0.6);
    staff(input("click", 0.25, 0.6));
    ASSERT_TRUE(eventually([&] { return !desktop.presses().empty(); })) << "the click never arrived";
    const auto press = desktop.presses().front();
    EXPECT_EQ(press.monitor, 2);
    EXPECT_EQ(press.x, static_cast<int>(target.x) - right.x);
    EXPECT_EQ(press.y, static_cast<int>(target.y) - right.y);
    EXPECT_EQ(press.button, 1u);

    // A press on the stop bar from afar is refused: sharing goes on, nothing is held.
    const auto [bx, by] = normalised(2, centreOf(stopButton()));
    staff(input("down", bx, by));
    staff(input("click", 0.5, 0.8));
    ASSERT_TRUE(eventually([&] { return desktop.presses().size() >= 2; }));
    // Exactly two presses, the first click and the one at (0.5, 0.8); the "down" on the bar added
    // none and left no button held.
    EXPECT_EQ(desktop.presses().size(), 2u);
    EXPECT_EQ(desktop.buttonsDown(), 0u);
    EXPECT_TRUE(stopButton());
    // Still only the two screenState messages, sharing and the switch, so sharing did not stop.
    EXPECT_TRUE(sent("screenState").size() == 2u) << "nothing stopped";

    // The customer presses "Dừng": stopped by the customer, nothing held, nothing shown.
    desktop.click(centreOf(stopButton()));
    auto stopped = state("screenState", 2);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->string("state"), "stopped");
    EXPECT_EQ(stopped->string("reason"), "customer");
    EXPECT_EQ(stopped->string("by"), "customer");
    EXPECT_TRUE(waitForQt([] { return !stopButton(); }));
    EXPECT_TRUE(eventually([&] { return desktop.buttonsDown() == 0 && desktop.keysDown() == 0; }));
    EXPECT_EQ(sent("controlState").size(), 1u) << "no control state when sharing stops";

    // The next start asks; the customer lets the staff member look again.
    staff(R"({"type":"screenStart","viewer":"Lan","monitor":0})");
    auto asking = state("screenState", 3);
    ASSERT_TRUE(asking);
    EXPECT_EQ(asking->string("state"), "asking");
    QPushButton* yes = nullptr;
    ASSERT_TRUE(waitForQt([&] { return (yes = visibleButton(QStringLiteral("Cho xem lại"))) != nullptr; }));
    EXPECT_TRUE(visibleButton(QStringLiteral("Không")));
    // Waits for the panel's window to be exposed so the click lands on a drawn window; only the
    // enabled check that follows is asserted.
    waitForQt([&] { return yes->window()->windowHandle() && yes->window()->windowHandle()->isExposed(); });
    // The panel takes no press in its first moment.
    ASSERT_TRUE(waitForQt([&] { return yes->isEnabled(); }));
    // Saves what the customer sees of the panel for later inspection.
    desktop.screenshot().save(QString::fromStdString((artifacts() / "integration_consent.png").string()));
    desktop.click(centreOf(yes));
    auto again = state("screenState", 4);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->string("state"), "sharing");
    EXPECT_EQ(again->integer("monitor"), 0);
    EXPECT_TRUE(waitForQt([] { return barOn(0); }));
}

TEST_F(ScreenShareIntegration, AnnotationsShowOnTheDisplayButNeverInTheFrames) {
    staff(R"({"type":"screenStart","viewer":"Lan","monitor":0})");
    // Waits for a first frame of LEFT before drawing, so sharing is under way.
    ASSERT_TRUE(frameShowing(monitors[0].colour, 0).width() > 0);
    // Magenta, drawn a quarter transparent: without a compositor the server shows it darker.
    const auto inked = [](QRgb p) { return qRed(p) > 120 && qBlue(p) > 120 && qGreen(p) < 90; };
    staff(R"({"type":"screenAnnotate","kind":"box","points":[[0.25,0.25],[0.75,0.75]],"color":"#ff00ff","ttl":60})");
    // The box's left edge, half-way down, on LEFT.
    const QPoint edge(monitors[0].width / 4, monitors[0].height / 2);
    QImage shot;
    ASSERT_TRUE(eventually([&] {
        shot = desktop.screenshot();
        // Scans 6 pixels either side, since the line may not sit exactly on column 320.
        for (int dx = -6; dx <= 6; ++dx) {
            if (inked(shot.pixel(edge.x() + dx, edge.y()))) return true;
        }
        return false;
    })) << "the box is not on the display";
    shot.save(QString::fromStdString((artifacts() / "integration_annotation.png").string()));

    const std::int64_t before = frameCount();
    // Waiting for the repainted colour ensures the checked frame was captured while the box was on
    // the display.
    desktop.repaint(0, repainted);
    const QImage frame = frameShowing(repainted, before);
    ASSERT_FALSE(frame.isNull());
    frame.save(QString::fromStdString((artifacts() / "integration_annotation_frame.png").string()));
    int inkedPixels = 0;
    for (int y = 0; y < frame.height(); ++y) {
        // Every pixel is tested, so any part of the box reaching the frame fails.
        for (int x = 0; x < frame.width(); ++x) inkedPixels += inked(frame.pixel(x, y)) ? 1 : 0;
    }
    EXPECT_EQ(inkedPixels, 0) << "the annotation reached the frames";
}

TEST_F(ScreenShareIntegration, ADroppedConnectionAndAGoodbyeLeaveNothingHeldOrShown) {
    staff(R"({"type":"screenStart","viewer":"Lan","monitor":2})");
    ASSERT_TRUE(state("screenState", 0));
    staff(R"({"type":"controlRequest"})");
    ASSERT_TRUE(state("controlState", 0));
    // A held button that the drop must release.
    staff(input("down", 0.5, 0.5));
    ASSERT_TRUE(eventually([&] { return desktop.buttonsDown() != 0; }));

    // The connection count before the drop, so a reconnect shows as a higher count.
    const auto connections = agent()->integer("connections").value_or(0);
    staffAction("drop");
    EXPECT_TRUE(eventually([&] { return desktop.buttonsDown() == 0 && desktop.keysDown() == 0; }));
    EXPECT_TRUE(waitForQt([] { return !stopButton(); }));

    // Back on a new connection, consent still stands; then the staff member ends the session.
    ASSERT_TRUE(eventually([&] {
        const auto a = agent();
        return a && a->integer("connections") > connections && a->boolean("connected") == true;
    }));
    // The id is fetched again after reconnecting, so later messages use whatever the server now
    // lists.
    agentId = agent()->integer("agentId").value_or(-1);
    staff(R"({"type":"screenStart","viewer":"Lan","monitor":2})");
    // No asking state is awaited: the bar comes straight back because consent given earlier in
    // this session still stands.
    ASSERT_TRUE(waitForQt([] { return barOn(2); }));
    staff(R"({"type":"controlRequest"})");
    staff(input("down", 0.5, 0.5));
    ASSERT_TRUE(eventually([&] { return desktop.buttonsDown() != 0; }));
    // The server's goodbye ends the session, and must again release the held button and remove the
    // bar.
    staffAction("bye");
    EXPECT_TRUE(waitForQt([&] { return session->ended(); }));
    EXPECT_TRUE(eventually([&] { return desktop.buttonsDown() == 0 && desktop.keysDown() == 0; }));
    EXPECT_TRUE(waitForQt([] { return !stopButton(); }));
}

TEST_F(ScreenShareIntegration, TypedTextArrivesWholeWithCapsLockOn) {
    const Monitor& right = monitors[2];
    // Placed at root (3204, 1000), inside RIGHT.
    TypedText field(xvfb->display(), QPoint(right.x + 900, right.y + 900));
    ASSERT_TRUE(field.open());
    field.focus();
    // The agent refuses remote keys while it is the active application; the consent panel answered in an
    // earlier test had the keyboard, and it is another program's now.
    ASSERT_TRUE(waitForQt([] { return !QtActiveApplication().isActive(); })) << "the agent stays active";
    // The customer's Caps Lock is on, and is left on for the tests after this one no more.
    struct CapsLock {
        ::Display* x;
        // Turns Caps Lock on through its own connection and off in the destructor, so even a
        // failing assertion leaves it off for later tests.
        explicit CapsLock(const std::string& name) : x(XOpenDisplay(name.c_str())) { set(true); }
        ~CapsLock() {
            set(false);
            if (x) XCloseDisplay(x);
        }
        void set(bool on) {
            if (!x) return;
            // Locks or unlocks only the Lock modifier on the core keyboard.
            XkbLockModifiers(x, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
            XSync(x, False);
        }
        bool on() {
            XkbStateRec state{};
            // A failed query or an unopened display counts as off.
            return x && XkbGetState(x, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0;
        }
    } capsLock(xvfb->display());
    ASSERT_TRUE(capsLock.on());

    staff(R"({"type":"screenStart","viewer":"Lan","monitor":2})");
    ASSERT_TRUE(state("screenState", 0));
    staff(R"({"type":"controlRequest"})");
    ASSERT_TRUE(state("controlState", 0));
    // Mixes lower and upper case, digits, spaces and two precomposed Vietnamese letters, each of
    // which must come through despite Caps Lock.
    const std::string text = "hello World 123 ti\u1EBFng Vi\u1EC7t";
    // The text is spliced into the JSON as it is; it holds no quote or backslash to escape.
    staff(R"({"type":"controlInput","action":"text","text":")" + text + R"("})");
    // Matches only if every character arrived in order, with Caps Lock not changing "hello" into
    // "HELLO".
    EXPECT_TRUE(eventually([&] { return field.text() == text; })) << field.text();
    // Caps Lock must be on again once typing ends, as the customer had it.
    EXPECT_TRUE(eventually([&] { return capsLock.on(); })) << "Caps Lock was not put back";
    EXPECT_EQ(desktop.keysDown(), 0);
}

}  // namespace
}  // namespace ondrava::test
