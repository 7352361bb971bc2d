// The real ondrava binary on a private Xvfb against a development server on loopback, driven like a person
// would: its window is found on the X server, clicked and typed into with XTest, read back through the
// clipboard and screenshots. Each instance has its own home, runtime and XDG folders. Test thread only.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QTemporaryDir>

#include <sys/types.h>

#include "e2e/DevServerProcess.h"
#include "support/XvfbServer.h"

typedef struct _XDisplay Display;

namespace ondrava::test {

class AppUnderTest {
public:
    // On a nested X server, the customer's own mouse and keyboard are real devices of it (CustomersHands).
    explicit AppUnderTest(XServerKind kind = XServerKind::xvfb);
    // On a desktop that runs already (a Wayland desktop's Xwayland at xDisplay): the application gets that
    // desktop's environment, with this test's home folders and nothing set to steer its choice of display;
    // the desktop is left as it is.
    AppUnderTest(const std::string& xDisplay, QProcessEnvironment desktop);
    ~AppUnderTest();
    AppUnderTest(const AppUnderTest&) = delete;
    AppUnderTest& operator=(const AppUnderTest&) = delete;

    // Xvfb, the server and the test's own X connection are up.
    bool ready() const;
    DevServerProcess& server() { return server_; }
    // ":N", the display the application runs on.
    const std::string& display() const { return xvfb_ ? xvfb_->display() : desktopDisplay_; }
    // The private Xvfb; only for an instance that started one.
    const XvfbServer& xServer() const { return *xvfb_; }
    // Later launches reach the server through this API base (a forwarder, for instance) instead.
    void useApiBase(std::string apiBase) { apiBase_ = std::move(apiBase); }
    // Later launches see this variable set to value, or unset when there is none.
    void setEnvironment(const QString& name, std::optional<QString> value) { environment_[name] = std::move(value); }

    // Starts ondrava with args; the environment points it at the server and this test's folders.
    QProcess& launch(const QStringList& args = {});
    // Runs a command to its end in the same environment; its exit status, or -1.
    int run(const QString& program, const QStringList& args, std::chrono::milliseconds timeout);
    QProcess& app() { return *apps_.front(); }
    pid_t pid() { return static_cast<pid_t>(app().processId()); }

    // The main window's content area on the root window once it is shown, or absent after the deadline.
    std::optional<QRect> waitForWindow(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The frame on the root window of a shown top-level window with this title, or absent.
    std::optional<QRect> windowNamed(const std::string& title);
    // Maps a window of one colour over the whole screen from another client, as a browser would cover the
    // agent's window.
    void coverScreen(QRgb colour);
    // Whether the keyboard focus is in the shown top-level window with this title.
    bool focusedIn(const std::string& title);
    // Content coordinates (from the content's top-left corner) of a frame given from its bottom-left corner.
    static QPoint centreOf(int x, int y, int width, int height);
    // The centre of the button that copies the log, in content coordinates.
    static QPoint copyLogButton() { return centreOf(20, 16, 140, 30); }
    // The whole log as the customer would copy it with that button (which adds a line of its own), or absent.
    std::optional<std::string> copiedLog();

    void click(QPoint contentPoint);
    void wheel(QPoint contentPoint, bool up, int notches);
    void type(const std::string& asciiText);
    void key(unsigned long keysym, bool control = false);
    // Whether any key or button is down on the X server.
    bool anythingHeld();
    // The X server goes away at once, as a crash would; nothing here uses it afterwards.
    void loseDisplay();

    // The CLIPBOARD selection as UTF-8, or absent when nobody owns it or it does not answer in time.
    std::optional<std::string> clipboard();
    // What the root window shows now, and the content area of it.
    QImage screen();
    QImage content();

    // The first agent the server knows, once it is connected and has said ready; absent before.
    std::optional<JsonObject> connectedAgent();

    QString home() const { return home_.path(); }
    QStringList environment() const;

private:
    std::optional<XvfbServer> xvfb_;
    std::string desktopDisplay_;
    std::optional<QProcessEnvironment> desktop_;
    DevServerProcess server_;
    QTemporaryDir home_;
    ::Display* x_ = nullptr;
    std::optional<QRect> content_;
    std::string apiBase_;
    std::map<QString, std::optional<QString>> environment_;
    std::vector<std::unique_ptr<QProcess>> apps_;
};

}  // namespace ondrava::test
