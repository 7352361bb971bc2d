// A private headless sway (wlroots) desktop for the real Wayland tests: started in the constructor, ended
// with everything it started in the destructor. Meant to be shared by the cases of one test binary (make
// it in SetUpTestSuite). Test thread only.
//
// sway refuses to run as root, so under root it runs as the system user that scripts/install-deps makes
// (ondrava-wayland); otherwise as the current user. Its runtime folder is private; WAYLAND_DISPLAY is
// handed out as an absolute path, so that clients of any user (root included) reach it without sharing
// XDG_RUNTIME_DIR. Two outputs: HEADLESS-1 1280x800 at (0, 0) and HEADLESS-2 1024x768 to its right.
// Xwayland is on; its display is whichever X display it found free, never one it did not start (under root
// sway gets a /tmp of its own, so that lock files of other X servers cannot use up the displays it tries).
// Clients reach that display through its abstract socket.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <QImage>

namespace ondrava::test {

struct SwayOutputLayout {
    std::string name;  // HEADLESS-N, in the order of creation
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
};

class SwaySession {
public:
    static std::vector<SwayOutputLayout> defaultOutputs() {
        return {{"HEADLESS-1", 1280, 800, 0, 0}, {"HEADLESS-2", 1024, 768, 1280, 0}};
    }

    // Fails the current test (and leaves running() false) when sway, its outputs or Xwayland do not come up.
    explicit SwaySession(std::vector<SwayOutputLayout> outputs = defaultOutputs());
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    bool running() const { return ready_; }
    const std::vector<SwayOutputLayout>& outputs() const { return outputs_; }

    // Absolute path of the Wayland socket (a valid WAYLAND_DISPLAY), sway's IPC socket, Xwayland's ":N".
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    const std::string& swaySocket() const { return swaySocket_; }
    const std::string& xDisplay() const { return xDisplay_; }
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR, SWAYSOCK and DISPLAY (Xwayland's) for a child process.
    std::vector<std::string> environment() const;

    // Runs swaymsg with the arguments; its exit status (-1 when it could not run).
    int swaymsg(const std::vector<std::string>& args) const;
    // swaymsg's standard output (JSON for -t get_*), or absent when it failed.
    std::optional<std::string> swaymsgOutput(const std::vector<std::string>& args) const;
    // A screenshot of one output (or all, when empty) taken with grim, saved as a test artefact too.
    QImage screenshot(const std::string& artifactName, const std::string& output = {}) const;
    // Starts a program in the session's environment (as the calling user), in a process group of its
    // own; its pid, or -1. extraEnv entries override the session's.
    pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) const;
    // Ends a program start() began (SIGTERM, then SIGKILL after `grace`) and reaps it.
    static void stop(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Ends sway and its Xwayland at once, as a crash would; the session is not running afterwards.
    void kill();
    // sway's own log (its stderr), for failure messages.
    std::string log() const;

private:
    bool launch();
    bool placeOutputs();
    bool waitForXwayland();
    // Runs a command in the session's environment; its exit status, its standard output into `output`.
    int runCommandIn(const std::vector<std::string>& argv, std::string* output = nullptr) const;

    std::vector<SwayOutputLayout> outputs_;
    std::string dir_;
    std::string runtimeDir_;
    std::string waylandDisplay_;
    std::string swaySocket_;
    std::string xDisplay_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace ondrava::test
