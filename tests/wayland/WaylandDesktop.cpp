/*
 * Starts the probe program under sway, reads its JSON-lines log, and makes plain X windows on
 * Xwayland. A Probe truncates its log and command files, launches the probe with both paths, and
 * waits until there are as many shown events as --paint options. paintRect appends a command line
 * to the command file and polls the log for the matching painted event. Every log read parses the
 * whole file again. XColourWindow opens its own X connection per window, and its destructor closes
 * that connection.
 */
#include "WaylandDesktop.h"

#include <algorithm>
#include <fstream>

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "support/Artifacts.h"
#include "support/WaitFor.h"

#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace ondrava::test {

std::vector<QJsonObject> probeEvents(const std::string& logPath) {
    std::vector<QJsonObject> events;
    std::ifstream in(logPath);
    for (std::string line; std::getline(in, line);) {
        const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        // Lines that are not a JSON object, such as a half-written last line, are skipped, so a
        // read during a write just misses that event for now.
        if (doc.isObject()) events.push_back(doc.object());
    }
    return events;
}

Probe::Probe(const SwaySession& sway, const std::vector<std::string>& args, const std::string& logName)
    : logPath_((artifactsDir() / logName).string()), commandsPath_(logPath_ + ".commands") {
    // Truncating both files before launch keeps events and commands from an earlier run with the
    // same logName from counting.
    std::ofstream(logPath_, std::ios::trunc);
    std::ofstream(commandsPath_, std::ios::trunc);
    std::vector<std::string> argv = {ONDRAVA_WAYLAND_PROBE, "--log", logPath_, "--commands", commandsPath_};
    argv.insert(argv.end(), args.begin(), args.end());
    // Counts the elements equal to --paint; two such options mean readiness needs exactly two
    // shown events, no more and no fewer.
    const auto painted = static_cast<std::size_t>(std::count(args.begin(), args.end(), std::string("--paint")));
    pid_ = sway.start(argv, {"QT_QPA_PLATFORM=wayland"});
    // A pid that is not positive means the start failed, and the wait is skipped, leaving ready_
    // false.
    ready_ = pid_ > 0 && waitFor(
                             [&] {
                                 const auto e = events();
                                 return static_cast<std::size_t>(std::count_if(e.begin(), e.end(), [](const QJsonObject& o) {
                                            return o["event"] == "shown";
                                        })) == painted;
                             },
                             std::chrono::seconds(30));
    if (!ready_) ADD_FAILURE() << "the probe did not show its windows";
}

Probe::~Probe() { SwaySession::stop(pid_); }

bool Probe::paintRect(const std::string& output, int x, int y, int width, int height, const std::string& colour) {
    const auto painted = [&](const QJsonObject& e) {
        return e["event"] == "painted" && e["window"].toString().toStdString() == output && e["x"].toInt() == x &&
               e["y"].toInt() == y && e["width"].toInt() == width && e["height"].toInt() == height;
    };
    // Opened in append mode, so earlier commands stay in the file, one per line: rect, output, x,
    // y, width, height, colour.
    std::ofstream(commandsPath_, std::ios::app) << "rect " << output << " " << x << " " << y << " " << width << " "
                                                << height << " " << colour << "\n";
    // Waits the default 20 seconds. A painted event for an identical earlier rect already in the
    // log satisfies it at once.
    return waitForEvent(painted);
}

bool Probe::waitForEvent(const std::function<bool(const QJsonObject&)>& match, std::chrono::milliseconds timeout) const {
    return waitFor(
        [&] {
            const auto e = events();
            // Rereads the whole log on every poll, so each poll costs more as the log grows.
            return std::any_of(e.begin(), e.end(), match);
        },
        timeout);
}

XColourWindow::XColourWindow(const std::string& display, int x, int y, int width, int height, unsigned long rgb)
    : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    XSetWindowAttributes attributes{};
    // override_redirect keeps the window manager from placing or decorating the window, which is
    // how it lands at exactly x, y.
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    // Xlib takes format-32 property data as an array of long, hence unsigned long for the single
    // CARDINAL.
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapRaised(display_, window_);
    // XSync flushes and waits for the server, so the window exists by the time the constructor
    // returns.
    XSync(display_, False);
}

XColourWindow::~XColourWindow() {
    // The window is not destroyed on its own; closing the connection makes the X server destroy
    // the resources that client created.
    if (display_) XCloseDisplay(display_);
}

void XColourWindow::makeClickThrough() {
    // Zero rectangles with ShapeSet make the input region empty, while the window is still drawn.
    XShapeCombineRectangles(display_, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XSync(display_, False);
}

void XColourWindow::unmap() {
    // Only hides the window; it stays created until the destructor closes the display.
    XUnmapWindow(display_, window_);
    XSync(display_, False);
}

}  // namespace ondrava::test
