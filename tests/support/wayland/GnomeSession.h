// A headless GNOME desktop for the tests of one binary: a private session bus, PipeWire and WirePlumber,
// mutter with virtual monitors and Xwayland, the desktop portal with its GNOME backend and the accessibility
// bus, with a private home and runtime folder. Test thread only; every process it or the desktop started
// ends when it is destroyed.
//
// Mutter takes the first free X display number for its Xwayland and offers no option to choose it, while
// other tests run Xvfb servers beside it. So a binary that starts this desktop runs in private mount and
// network namespaces (main/gnome_test_main.cpp enters them before anything else runs): the X sockets (the
// abstract ones included), the X lock files in /tmp, and loopback are its own. Everything that must reach the desktop or loopback in
// there (the development server, the agent) is started from the test binary and so runs inside as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <sys/types.h>

namespace ondrava::test {

struct GnomeMonitor {
    std::string connector;  // "Meta-0", …
    QRect geometry;         // in the desktop's layout
    bool primary = false;
};

// How the customer answers the system's screen sharing dialog.
enum class DialogAnswer {
    share,             // "Share" with "Allow remote interaction" left off
    shareWithControl,  // "Allow remote interaction" turned on, then "Share"
    cancel,
};

class GnomeSession {
public:
    // Enters private mount, network and process namespaces with loopback up, a private /tmp and /proc. Only while the process has one thread, so first thing in main. It returns in the first process
    // of the new process namespace, where the tests then run; the calling process stays outside, waits for
    // that one and ends with its status. Empty on success, else what went wrong (kept for the constructor to
    // report: gtest's test listing must work anyway).
    static std::string enterPrivateNamespaces();

    // One monitor per size, side by side from the left in this order. Fails the current test (and ready()
    // stays false) when a part does not come up within its deadline; the logs then go to the artefacts.
    explicit GnomeSession(const std::vector<QSize>& monitors = {{1280, 800}, {1024, 768}});
    ~GnomeSession();
    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    bool ready() const { return ready_; }

    // The environment of a program on this desktop: WAYLAND_DISPLAY, DISPLAY and XAUTHORITY (Xwayland),
    // DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, HOME and the XDG folders, XDG_CURRENT_DESKTOP=GNOME,
    // XDG_SESSION_TYPE=wayland. Whatever is started with it is ended with the desktop.
    QProcessEnvironment environment() const;
    // ":N", Xwayland's display.
    const std::string& xDisplay() const { return xDisplay_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path runtimeDir() const { return root_ / "run"; }
    std::filesystem::path logsDir() const { return root_ / "logs"; }

    // Starts a program on the desktop with its stdout and stderr in logsDir()/<logName>; its pid, or -1.
    pid_t start(const QStringList& argv, const std::string& logName,
                const QProcessEnvironment& extra = QProcessEnvironment()) const;
    // Runs a program on the desktop to its end; its exit status, or -1 (also when the deadline passed).
    // Its stdout when `output` is given.
    int run(const QStringList& argv, std::chrono::milliseconds timeout, std::string* output = nullptr) const;

    // The monitors as mutter lays them out now, or empty when mutter does not answer.
    std::vector<GnomeMonitor> monitors() const;
    // One frame of a monitor through mutter's own screen cast (no dialog), or absent.
    std::optional<QImage> screenshot(const std::string& connector) const;
    // A left click (or another evdev button) at a monitor's local point through mutter's own remote desktop.
    bool click(const std::string& connector, QPoint local, int evdevButton = 0x110) const;
    // Types text as keysyms (Unicode keysyms beyond ASCII) through mutter's own remote desktop.
    bool type(const std::string& connector, const std::string& text) const;
    // Holds keys down in this order, then lets them go in reverse (Alt+Tab, say), through the same.
    bool pressKeys(const std::string& connector, const std::vector<std::uint32_t>& keysyms) const;

    // Waits for the system's screen sharing dialog and answers it as the customer would, through the
    // accessibility bus; before answering, each monitor showing it is saved to the artefacts as
    // "<artefact>-<connector>.png" when an artefact name is given. False when no dialog came in time.
    bool answerDialog(DialogAnswer answer, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      const std::string& artefact = {}) const;
    // Whether the dialog shows now.
    bool dialogShowing() const;

    // Object paths of the sessions the portal holds open (a closed one is gone), and of mutter's own screen
    // cast and remote desktop sessions (the desktop's sharing indicator follows these).
    std::vector<std::string> portalSessions() const;
    std::vector<std::string> mutterSessions() const;

    // The desktop tool's command line (tools/gnome_desktop.py, see there), for start() and run().
    static QStringList toolCommand(const QStringList& args);

    // Copies the logs to the artefacts under gnome-<name>/ (done by itself for every test that fails).
    void saveLogs(const std::string& name) const;

private:
    bool startParts(const std::vector<QSize>& monitors, std::string& failure);
    std::optional<std::string> tool(const QStringList& args, std::chrono::milliseconds timeout) const;
    bool waitForBusName(const std::string& name, std::chrono::milliseconds timeout) const;
    void endEverything();

    class FailureLogs;
    FailureLogs* failureLogs_ = nullptr;  // owned by gtest's listeners while the desktop runs
    std::filesystem::path root_;
    std::string marker_;
    mutable std::vector<pid_t> children_;
    std::string xDisplay_;
    std::string xAuthority_;
    bool ready_ = false;
};

}  // namespace ondrava::test
