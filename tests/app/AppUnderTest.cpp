/*
 * Runs the application on its own X display, either a private Xvfb started by the first
 * constructor or an existing desktop's X server, with a temporary home and XDG folders, and drives
 * and reads it through an Xlib connection of its own. environment() assembles what every launch
 * and run sees from those folders, the server's API base and setEnvironment overrides.
 * waitForWindow stores the content area that click, wheel and content offset from, so it has to
 * succeed first for their coordinates to mean anything. Input goes in as XTest events; output
 * comes back through the CLIPBOARD selection, root-window captures and the server's agent list.
 */
#include "app/AppUnderTest.h"

#include <cstring>
#include <functional>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "support/WaitFor.h"
#include "support/X11Property.h"

namespace ondrava::test {
namespace {

// Content size in pixels, used to place the content area at the bottom of the window and to flip y
// in centreOf.
constexpr int contentWidth = 480;
constexpr int contentHeight = 620;
// Matched exactly against each window's _NET_WM_NAME.
const char* const windowTitle = "Ondrava — Quellin";
// Passed straight to XSetForeground as the pixel value on the 24-bit display.
constexpr unsigned long desktopColour = 0x336699;

}  // namespace

// Any failure among Xvfb, the server and the temporary home returns early with x_ still null, so
// ready() reports false.
AppUnderTest::AppUnderTest(XServerKind kind) : xvfb_(std::in_place, "1280x800x24", std::vector<std::string>{}, kind) {
    if (!xvfb_->running() || !server_.running() || !home_.isValid()) return;
    for (const char* folder : {"run", "config", "data", "cache"}) QDir(home_.path()).mkpath(folder);
    // XDG_RUNTIME_DIR points at this folder, and the XDG base directory rules expect it to be
    // accessible only by its owner.
    QFile::setPermissions(home_.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    x_ = XOpenDisplay(xvfb_->display().c_str());
    if (!x_) return;
    // A plain wallpaper, set the way desktops set theirs (a root pixmap named by _XROOTPMAP_ID), so that what
    // is drawn over it stands out and a capture can find what lies beneath the windows.
    const Window root = DefaultRootWindow(x_);
    const int screen = DefaultScreen(x_);
    // The pixmap matches the screen's size and depth so it can serve as the root background.
    const Pixmap wallpaper = XCreatePixmap(x_, root, static_cast<unsigned>(DisplayWidth(x_, screen)),
                                           static_cast<unsigned>(DisplayHeight(x_, screen)),
                                           static_cast<unsigned>(DefaultDepth(x_, screen)));
    GC gc = XCreateGC(x_, wallpaper, 0, nullptr);
    XSetForeground(x_, gc, desktopColour);
    XFillRectangle(x_, wallpaper, gc, 0, 0, static_cast<unsigned>(DisplayWidth(x_, screen)),
                   static_cast<unsigned>(DisplayHeight(x_, screen)));
    XFreeGC(x_, gc);
    // The property holds one 32-bit item, the pixmap's id.
    XChangeProperty(x_, root, XInternAtom(x_, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&wallpaper), 1);
    XSetWindowBackgroundPixmap(x_, root, wallpaper);
    // Clearing the root repaints it with the new background pixmap.
    XClearWindow(x_, root);
    // Waiting for the server here puts the wallpaper in place before any capture.
    XSync(x_, False);
}

// xvfb_ stays empty here, so display() returns xDisplay and loseDisplay kills no server.
AppUnderTest::AppUnderTest(const std::string& xDisplay, QProcessEnvironment desktop)
    : desktopDisplay_(xDisplay), desktop_(std::move(desktop)) {
    if (!server_.running() || !home_.isValid()) return;
    // No run folder: the desktop's own XDG_RUNTIME_DIR is kept by environment().
    for (const char* folder : {"config", "data", "cache"}) QDir(home_.path()).mkpath(folder);
    // The desktop's X server wants its authority, which Xlib reads from this process's environment.
    qputenv("XAUTHORITY", desktop_->value("XAUTHORITY").toLocal8Bit());
    x_ = XOpenDisplay(xDisplay.c_str());
}

AppUnderTest::~AppUnderTest() {
    // Each running child gets terminate, up to 10 s to finish, then kill and up to 5 s more.
    for (auto& app : apps_) {
        if (app->state() == QProcess::NotRunning) continue;
        app->terminate();
        if (!app->waitForFinished(10000)) app->kill();
        app->waitForFinished(5000);
    }
    // Closed only after the children have been dealt with.
    if (x_) XCloseDisplay(x_);
}

bool AppUnderTest::ready() const { return x_ != nullptr; }

void AppUnderTest::loseDisplay() {
    // This process's own connection goes first: Xlib would end the process on finding its server gone.
    if (x_) XCloseDisplay(x_);
    x_ = nullptr;
    if (xvfb_) xvfb_->kill();
}

QStringList AppUnderTest::environment() const {
    // Starts from the desktop's environment when given, else from this test process's own.
    QProcessEnvironment env = desktop_.value_or(QProcessEnvironment::systemEnvironment());
    // Only for the private Xvfb: session and Wayland variables go, so the application takes the
    // Xvfb's DISPLAY through the xcb platform.
    if (!desktop_) {
        env.remove("SESSION_MANAGER");
        env.remove("WAYLAND_DISPLAY");
        env.insert("DISPLAY", QString::fromStdString(xvfb_->display()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", home_.filePath("run"));
    }
    env.insert("HOME", home_.path());
    env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    env.insert("XDG_DATA_HOME", home_.filePath("data"));
    env.insert("XDG_CACHE_HOME", home_.filePath("cache"));
    // A non-empty useApiBase value wins over the server's own base.
    env.insert("SUPPORT_API_BASE", QString::fromStdString(apiBase_.empty() ? server_.apiBase() : apiBase_));
    // Overrides come last, so they can replace or remove anything set above, including HOME.
    for (const auto& [name, value] : environment_) {
        if (value) {
            env.insert(name, *value);
        } else {
            env.remove(name);
        }
    }
    return env.toStringList();
}

QProcess& AppUnderTest::launch(const QStringList& args) {
    // Kept in apps_ so the destructor ends it; the first one launched is what app() returns.
    auto process = std::make_unique<QProcess>();
    process->setEnvironment(environment());
    // The child's output goes straight to this test's stdout and stderr.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QStringLiteral(ONDRAVA_APP), args);
    process->waitForStarted(10000);
    apps_.push_back(std::move(process));
    return *apps_.back();
}

int AppUnderTest::run(const QString& program, const QStringList& args, std::chrono::milliseconds timeout) {
    QProcess process;
    process.setEnvironment(environment());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, args);
    // A timeout or an abnormal end both give -1; a timed-out process is killed and reaped for up
    // to 5 s.
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

std::optional<QRect> AppUnderTest::windowNamed(const std::string& title) {
    const Atom name = XInternAtom(x_, "_NET_WM_NAME", False);
    std::optional<QRect> found;
    // A window manager (mutter on a Wayland desktop's Xwayland) puts each client window into a frame of its
    // own: the window is then a child of a child of the root.
    const std::function<void(Window, int)> search = [&](Window parentWindow, int depth) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x_, parentWindow, &root, &parent, &children, &count)) return;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            // Unmapped or unviewable windows are skipped and not searched inside.
            if (!XGetWindowAttributes(x_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
            if (textProperty(x_, children[i], name) != title) {
                if (depth == 0) search(children[i], depth + 1);
                continue;
            }
            int x = attributes.x, y = attributes.y;
            Window child = 0;
            // attributes.x and y are relative to the parent, so they are translated to root
            // coordinates.
            XTranslateCoordinates(x_, parentWindow, DefaultRootWindow(x_), attributes.x, attributes.y, &x, &y, &child);
            found = QRect(x, y, attributes.width, attributes.height);
        }
        if (children) XFree(children);
    };
    search(DefaultRootWindow(x_), 0);
    return found;
}

void AppUnderTest::coverScreen(QRgb colour) {
    const Window cover = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, DisplayWidth(x_, DefaultScreen(x_)),
                                             DisplayHeight(x_, DefaultScreen(x_)), 0, 0, colour & 0xffffffu);
    XMapRaised(x_, cover);
    XSync(x_, False);
}

bool AppUnderTest::focusedIn(const std::string& title) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_, &focus, &revert);
    const Atom name = XInternAtom(x_, "_NET_WM_NAME", False);
    // Up to the top-level window: the focus may sit on a child of it.
    while (focus != None && focus != PointerRoot && focus != DefaultRootWindow(x_)) {
        if (textProperty(x_, focus, name) == title) return true;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x_, focus, &root, &parent, &children, &count)) return false;
        // Only the parent is needed; the child list is freed.
        if (children) XFree(children);
        focus = parent;
    }
    return false;
}

std::optional<QRect> AppUnderTest::waitForWindow(std::chrono::milliseconds timeout) {
    // Reset first, so a wait that times out returns absent and later clicks fall back to the
    // root's origin.
    content_.reset();
    waitFor(
        [&] {
            // The content area is the bottom of the window, below the menu bar.
            if (const auto frame = windowNamed(windowTitle)) {
                // The content is the bottom contentHeight rows of the frame: a frame at y=100 with
                // bottom 799 gives content top 800-620=180.
                content_ = QRect(frame->x(), frame->bottom() + 1 - contentHeight, contentWidth, contentHeight);
            }
            return content_.has_value();
        },
        timeout);
    return content_;
}

QPoint AppUnderTest::centreOf(int x, int y, int width, int height) {
    // y counts from the frame's bottom: centreOf(20, 16, 140, 30) gives x=20+70=90 and
    // y=620-16-30+15=589.
    return {x + width / 2, contentHeight - y - height + height / 2};
}

void AppUnderTest::click(QPoint contentPoint) {
    const QPoint p = content_.value_or(QRect()).topLeft() + contentPoint;
    // Screen -1 means the current screen; the pointer moves there before the button goes down.
    XTestFakeMotionEvent(x_, -1, p.x(), p.y(), CurrentTime);
    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XSync(x_, False);
}

void AppUnderTest::wheel(QPoint contentPoint, bool up, int notches) {
    const QPoint p = content_.value_or(QRect()).topLeft() + contentPoint;
    XTestFakeMotionEvent(x_, -1, p.x(), p.y(), CurrentTime);
    for (int i = 0; i < notches; ++i) {
        // Buttons 4 and 5 are the X wheel up and down; each notch is one press and release.
        XTestFakeButtonEvent(x_, up ? 4 : 5, True, CurrentTime);
        XTestFakeButtonEvent(x_, up ? 4 : 5, False, CurrentTime);
    }
    XSync(x_, False);
}

void AppUnderTest::type(const std::string& asciiText) {
    for (const char c : asciiText) {
        // For ASCII, the Latin-1 keysym equals the character code; no modifier is pressed with the
        // key.
        const KeyCode code = XKeysymToKeycode(x_, static_cast<KeySym>(static_cast<unsigned char>(c)));
        XTestFakeKeyEvent(x_, code, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, False, CurrentTime);
    }
    XSync(x_, False);
}

void AppUnderTest::key(unsigned long keysym, bool control) {
    const KeyCode ctrl = XKeysymToKeycode(x_, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(x_, keysym);
    // Control goes down before the key and up after it, so the application sees a held Control
    // during the press.
    if (control) XTestFakeKeyEvent(x_, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(x_, code, True, CurrentTime);
    XTestFakeKeyEvent(x_, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(x_, ctrl, False, CurrentTime);
    XSync(x_, False);
}

bool AppUnderTest::anythingHeld() {
    char keys[32];
    // The 32 bytes hold one bit per keycode; any set bit means a key is down.
    XQueryKeymap(x_, keys);
    for (const char k : keys) {
        if (k) return true;
    }
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(x_, DefaultRootWindow(x_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    // Only the five button bits are checked; modifier bits in mask are ignored.
    return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
}

std::optional<std::string> AppUnderTest::clipboard() {
    const Atom selection = XInternAtom(x_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(x_, "UTF8_STRING", False);
    const Atom property = XInternAtom(x_, "ONDRAVA_TEST_CLIPBOARD", False);
    // A 1×1 window that is never mapped serves only as the requestor receiving the converted text.
    const Window requestor = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
    // The owner answers with SelectionNotify; a property of None in it means the conversion was
    // refused.
    XConvertSelection(x_, selection, utf8, property, requestor, CurrentTime);
    // Flushing sends the request out before polling for the answer.
    XFlush(x_);
    std::optional<std::string> text;
    bool answered = false;
    // When no answer comes before waitFor's limit, text stays absent.
    waitFor([&] {
        XEvent event;
        while (XCheckTypedWindowEvent(x_, requestor, SelectionNotify, &event)) {
            answered = true;
            if (event.xselection.property != None) text = textProperty(x_, requestor, property);
        }
        return answered;
    });
    XDestroyWindow(x_, requestor);
    return text;
}

std::optional<std::string> AppUnderTest::copiedLog() {
    if (!content_) return std::nullopt;
    // The earlier clipboard text is the baseline the copied log must differ from.
    const auto before = clipboard();
    click(copyLogButton());
    std::optional<std::string> copied;
    waitFor([&] {
        copied = clipboard();
        // Text equal to the baseline keeps waiting, so only a changed clipboard counts as the
        // copy.
        return copied && copied != before;
    });
    return copied;
}

QImage AppUnderTest::screen() {
    const int width = DisplayWidth(x_, DefaultScreen(x_));
    const int height = DisplayHeight(x_, DefaultScreen(x_));
    // Captures the whole root window, all planes, in ZPixmap format.
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return {};
    QImage copy(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(copy.scanLine(y));
        // Each pixel value is used as RGB with the alpha byte forced opaque.
        for (int x = 0; x < width; ++x) line[x] = static_cast<QRgb>(XGetPixel(image, x, y)) | 0xff000000u;
    }
    XDestroyImage(image);
    return copy;
}

// Empty until waitForWindow has found the window.
QImage AppUnderTest::content() { return content_ ? screen().copy(*content_) : QImage(); }

std::optional<JsonObject> AppUnderTest::connectedAgent() {
    const auto reply = server_.get("/control/agents");
    if (!reply.body) return std::nullopt;
    const auto agents = reply.body->array("agents");
    // Only the first listed agent is considered.
    if (!agents || agents->empty() || !agents->front().asObject()) return std::nullopt;
    const JsonObject& agent = *agents->front().asObject();
    // The agent must be connected and have a non-null ready field before it counts.
    if (agent.boolean("connected") != true || !agent.find("ready") || agent.find("ready")->isNull()) return std::nullopt;
    return agent;
}

}  // namespace ondrava::test
