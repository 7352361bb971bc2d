/*
 * Runs a GNOME Wayland desktop for tests inside private mount, network and process namespaces.
 * enterPrivateNamespaces must run first, from the test's main: it unshares, forks so the tests run
 * as the new namespace's first process, mounts a fresh /proc and a private /tmp, brings loopback
 * up and leaves its result in namespaceState for the constructor. The constructor makes a
 * temporary root, adds a gtest listener that copies logs on failure, and startParts brings up the
 * bus, PipeWire, mutter, Xwayland and the portal in that order. Every process gets marker_ in its
 * environment, so endEverything finds them all through /proc.
 */
#include "support/wayland/GnomeSession.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <iostream>
#include <sstream>
#include <thread>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/Artifacts.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What enterPrivateNamespaces found, for the constructor to report: "" entered, else the failure.
std::string& namespaceState() {
    // Until enterPrivateNamespaces clears it, the constructor reports this text as the reason it
    // cannot start.
    static std::string state = "the test's main did not enter private namespaces";
    return state;
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Keeps lo's other flags, read with SIOCGIFFLAGS, and adds IFF_UP and IFF_RUNNING; a new network
// namespace starts with loopback down.
bool loopbackUp() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &request) == 0;
    close(s);
    return ok;
}

// A command line or environment as exec takes it, made before fork: the child may only make
// async-signal-safe calls.
class CStrings {
public:
    // pointers_ points into the buffers of strings_, which is not changed after this, so get()
    // stays valid for the object's life.
    explicit CStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
        for (auto& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

[[noreturn]] void execWith(CStrings& argv, CStrings& env, int out, int err) {
    // Standard input is /dev/null, output and errors go to the given descriptors, and every other
    // descriptor up to 1023 is closed. dup2 clears O_CLOEXEC on the copies at 1 and 2, so they
    // survive exec.
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // A process of the desktop gets a group of its own, so that a signal the test sends it does not reach
    // the test and a terminal's ^C reaches the test first.
    setpgid(0, 0);
    // A failed exec leaves with 127 through _exit, without running the parent's destructors or
    // atexit handlers.
    execvpe(argv.get()[0], argv.get(), env.get());
    _exit(127);
}

std::vector<std::string> toStrings(const QStringList& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.toStdString());
    return out;
}

std::vector<std::string> envStrings(const QProcessEnvironment& env) { return toStrings(env.toStringList()); }

// Pids of the processes whose environment holds this entry.
std::vector<pid_t> processesWith(const std::string& entry) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const auto name = e.path().filename().string();
        // Only the numeric entries of /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid == getpid()) continue;
        // A process that has exited, or whose environ cannot be read, gives an empty string and no
        // match.
        std::ifstream in(e.path() / "environ", std::ios::binary);
        std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t at = 0;
        while (at < env.size()) {
            const auto end = env.find('\0', at);
            // Each NUL-separated entry is compared whole, lengths included: "A=1" does not match
            // inside "A=12".
            if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, entry) == 0) {
                pids.push_back(pid);
                break;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return pids;
}

// An empty /tmp of this mount namespace: the X lock files and sockets of mutter's Xwayland live there, so it
// neither takes nor frees display numbers of X servers outside (whose lock files name processes this process
// namespace cannot see). What the tests need from the old /tmp (this binary, its sources, the artefacts, the
// working folder, when they lie there) is bound back in place.
bool privateTmp() {
    std::set<std::string> keep;
    std::error_code ec;
    const char* artefacts = std::getenv("ONDRAVA_ARTIFACTS");
    // Every one of these paths that lies under /tmp contributes its first component below /tmp;
    // /tmp/build/x/test gives "build".
    for (const fs::path& p : {fs::current_path(ec), fs::read_symlink("/proc/self/exe", ec),
                              fs::path(ONDRAVA_GNOME_DESKTOP_TOOL), fs::path(artefacts ? artefacts : "")}) {
        const auto full = fs::weakly_canonical(p, ec).lexically_normal();
        auto part = full.begin();
        // Walks the path's components: it must start with "/", then "tmp", then have one more;
        // paths elsewhere, and /tmp itself, are skipped.
        if (full.empty() || part == full.end() || *part != "/" || ++part == full.end() || *part != "tmp" ||
            ++part == full.end()) {
            continue;
        }
        keep.insert(part->string());
    }
    // The old /tmp stays open as an O_PATH descriptor, so its contents remain reachable through
    // /proc/self/fd after the tmpfs covers it.
    const int old = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (old < 0 || mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) return false;
    // chmod follows mkdir because the umask trims mkdir's mode, and the sticky world-writable mode
    // must be exact.
    bool ok = mkdir("/tmp/.X11-unix", 01777) == 0 && chmod("/tmp/.X11-unix", 01777) == 0;
    for (const auto& name : keep) {
        const auto from = "/proc/self/fd/" + std::to_string(old) + "/" + name;
        const auto to = "/tmp/" + name;
        // A bind mount needs a target of the same kind: a folder for a folder, an empty file for a
        // file.
        if (fs::is_directory(from, ec)) {
            fs::create_directories(to, ec);
        } else {
            close(open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        }
        // MS_REC brings mounts below the source along.
        ok = ok && mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    }
    close(old);
    return ok;
}

bool pathExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

std::string GnomeSession::enterPrivateNamespaces() {
    auto& state = namespaceState();
    // CLONE_NEWPID puts only children made after this call in the new process namespace, which is
    // why the fork below follows.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0) {
        state = errnoText("entering private mount, network and process namespaces (the GNOME tests run as root)");
        return state;
    }
    // Makes every mount private, so the /proc and tmpfs mounted later do not spread back to the
    // host's mount namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        state = errnoText("making the mounts private");
        return state;
    }
    // The tests go on in the first process of the new process namespace. When it ends, however it ends, the
    // kernel ends everything left in there: no part of the desktop outlives a test that was killed. This
    // process only waits for it and passes its status on, and a stop signal as a kill.
    const pid_t tests = fork();
    if (tests < 0) {
        state = errnoText("fork");
        return state;
    }
    if (tests > 0) {
        // The signal handler cannot capture, so the pid goes in a static. A termination signal to
        // this waiting process kills the tests' process, and with it every process left in its
        // namespace.
        static pid_t child = tests;
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
            signal(sig, [](int) { ::kill(child, SIGKILL); });
        }
        int status = 0;
        // Waits through interruptions; a handler only kills the child, after which waitpid returns
        // its status.
        while (waitpid(tests, &status, 0) < 0 && errno == EINTR) {
        }
        // Passes the exit status on; a child killed by a signal gives 128 plus its number, as
        // shells report, e.g. 137 for SIGKILL. _exit skips gtest's and other static teardown in
        // this process.
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    }
    // The tests' process is killed if the waiting parent dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A fresh /proc shows the new namespace's pids, which processesWith reads and privateTmp uses
    // for /proc/self.
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        state = errnoText("a /proc of the new process namespace");
        return state;
    }
    if (!privateTmp()) {
        state = errnoText("a private /tmp");
        return state;
    }
    if (!loopbackUp()) {
        state = errnoText("bringing loopback up");
        return state;
    }
    state.clear();
    return state;
}

// Saves the desktop's logs when a test that ran on it failed: a desktop shared by a suite outlives its tests.
class GnomeSession::FailureLogs : public ::testing::EmptyTestEventListener {
public:
    explicit FailureLogs(const GnomeSession& session) : session_(session) {}
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (info.result() && info.result()->Failed()) {
            session_.saveLogs(std::string(info.test_suite_name()) + "." + info.name());
        }
    }

private:
    const GnomeSession& session_;
};

GnomeSession::GnomeSession(const std::vector<QSize>& monitors) {
    if (!namespaceState().empty()) {
        ADD_FAILURE() << "no private namespaces for the GNOME desktop: " << namespaceState();
        return;
    }
    char dir[] = "/tmp/ondrava-gnome-XXXXXX";
    if (!mkdtemp(dir)) {
        ADD_FAILURE() << errnoText("mkdtemp");
        return;
    }
    root_ = dir;
    marker_ = "ONDRAVA_GNOME_DESKTOP=" + root_.string();
    // gtest owns the listener after Append; the destructor takes it back with Release before
    // deleting it.
    failureLogs_ = new FailureLogs(*this);
    ::testing::UnitTest::GetInstance()->listeners().Append(failureLogs_);
    std::string failure;
    // A half-started desktop is still ended by the destructor, since root_ is set.
    ready_ = startParts(monitors, failure);
    if (!ready_) {
        ADD_FAILURE() << "the GNOME desktop did not come up: " << failure << " (logs: " << logsDir().string()
                      << ", copied to the artefacts)";
        saveLogs("start");
    }
}

GnomeSession::~GnomeSession() {
    if (root_.empty()) return;
    // Removed before anything else, so the listener no longer refers to this object while it is
    // torn down.
    delete ::testing::UnitTest::GetInstance()->listeners().Release(failureLogs_);
    // A desktop made inside a test is ended there, before the listener hears of the test's end.
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info(); info && ::testing::Test::HasFailure()) {
        saveLogs(std::string(info->test_suite_name()) + "." + info->name());
    }
    endEverything();
    std::error_code ec;
    // Removes the logs too; any copy saved to the artefacts has been made by now.
    fs::remove_all(root_, ec);
}

QProcessEnvironment GnomeSession::environment() const {
    // The display, session and bus variables of the surrounding session are dropped, so nothing
    // started here reaches that session.
    auto env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM",
                             "SESSION_MANAGER", "XDG_SESSION_ID", "XDG_SEAT", "XDG_VTNR", "NO_AT_BRIDGE",
                             "GDK_BACKEND", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"}) {
        env.remove(name);
    }
    const auto home = QString::fromStdString(this->home().string());
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_STATE_HOME", home + "/.local/state");
    // HOME and every XDG folder lie under root_, so each desktop starts from empty folders.
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtimeDir().string()));
    env.insert("XDG_CURRENT_DESKTOP", "GNOME");
    env.insert("XDG_SESSION_DESKTOP", "gnome");
    env.insert("XDG_SESSION_TYPE", "wayland");
    env.insert("WAYLAND_DISPLAY", "wayland-0");
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString("unix:path=" + (runtimeDir() / "bus").string()));
    // Settings live in memory: no settings daemon to start, nothing written.
    env.insert("GSETTINGS_BACKEND", "memory");
    // Set only once startParts has found Xwayland; processes started before then do not have them,
    // and dbus-update-activation-environment passes them to the bus later.
    if (!xDisplay_.empty()) {
        env.insert("DISPLAY", QString::fromStdString(xDisplay_));
        env.insert("XAUTHORITY", QString::fromStdString(xAuthority_));
    }
    const auto eq = marker_.find('=');
    // Split at its '=' into name and value, e.g. ONDRAVA_GNOME_DESKTOP and the root folder, which
    // is the entry processesWith looks for.
    env.insert(QString::fromStdString(marker_.substr(0, eq)), QString::fromStdString(marker_.substr(eq + 1)));
    return env;
}

pid_t GnomeSession::start(const QStringList& argv, const std::string& logName, const QProcessEnvironment& extra) const {
    if (argv.isEmpty() || root_.empty()) return -1;
    auto env = environment();
    // Entries in extra override the desktop's own.
    env.insert(extra);
    CStrings args(toStrings(argv));
    // Every string is built before fork, because the child may only make async-signal-safe calls.
    CStrings envp(envStrings(env));
    // Opened for appending, so a part started twice keeps the output of both runs.
    const int log = open((logsDir() / logName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) execWith(args, envp, log, log);
    close(log);
    // endEverything reaps the pids kept here; run reaps its own children.
    if (pid > 0) children_.push_back(pid);
    return pid;
}

int GnomeSession::run(const QStringList& argv, std::chrono::milliseconds timeout, std::string* output) const {
    if (argv.isEmpty() || root_.empty()) return -1;
    int fds[2];
    // Both ends are close-on-exec; the child keeps the write end only through dup2 in execWith.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    CStrings args(toStrings(argv));
    CStrings envp(envStrings(environment()));
    const int err = open((logsDir() / "tools.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    // Errors go to tools.log, or into the output pipe when the log could not be opened.
    if (pid == 0) execWith(args, envp, fds[1], err >= 0 ? err : fds[1]);
    // The parent drops its write end so that read sees end of file once the child and whatever it
    // started have closed theirs.
    close(fds[1]);
    if (err >= 0) close(err);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool open = true;
    while (open && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // 50 ms polls keep the deadline checked; a child that holds the pipe open past it ends the
        // loop by timeout.
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            open = false;
        }
    }
    close(fds[0]);
    int status = 0;
    bool ended = false;
    while (!ended) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            ended = r == pid;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (output) *output = out;
    // Only a normal exit gives its status; a signal, a lost child or a timeout give -1.
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool GnomeSession::waitForBusName(const std::string& name, std::chrono::milliseconds timeout) const {
    // gdbus takes whole seconds, at least 1: 500 ms gives "1", 2500 ms gives "2". run allows 5 s
    // more, so gdbus's own timeout ends it first.
    const auto seconds = std::to_string(std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    return run({"gdbus", "wait", "--session", "--timeout", QString::fromStdString(seconds),
                QString::fromStdString(name)},
               timeout + 5s) == 0;
}

bool GnomeSession::startParts(const std::vector<QSize>& monitors, std::string& failure) {
    for (const auto& d : {runtimeDir(), home() / ".config", home() / ".local/share", home() / ".cache", logsDir()}) {
        std::error_code ec;
        fs::create_directories(d, ec);
    }
    // Owner-only, as the XDG base directory rules require of XDG_RUNTIME_DIR.
    chmod(runtimeDir().c_str(), 0700);

    // Each part is started, then waited for through the socket or bus name it makes; the first one
    // missing is named in failure and ends the start.
    if (start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
               QString::fromStdString("--address=unix:path=" + (runtimeDir() / "bus").string())},
              "dbus.log") < 0 ||
        !waitFor([&] { return pathExists(runtimeDir() / "bus"); }, 20s)) {
        failure = "the session bus";
        return false;
    }
    if (start({"pipewire"}, "pipewire.log") < 0 || !waitFor([&] { return pathExists(runtimeDir() / "pipewire-0"); }, 20s)) {
        failure = "PipeWire";
        return false;
    }
    // WirePlumber is started but not waited for.
    if (start({"wireplumber"}, "wireplumber.log") < 0) {
        failure = "WirePlumber";
        return false;
    }
    // What a desktop this process ran before left in its private /tmp would pass for this one's Xwayland.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/tmp", ec)) {
        const auto name = e.path().filename().string();
        if (name.starts_with(".X") && name.ends_with("-lock")) fs::remove(e.path(), ec);
    }
    for (const auto& e : fs::directory_iterator("/tmp/.X11-unix", ec)) fs::remove(e.path(), ec);
    QStringList mutter{"mutter", "--headless", "--wayland", "--wayland-display", "wayland-0"};
    // One --virtual-monitor per requested size, e.g. "1920x1080".
    for (const auto& m : monitors) mutter << "--virtual-monitor" << QString("%1x%2").arg(m.width()).arg(m.height());
    if (start(mutter, "mutter.log") < 0 || !waitFor([&] { return pathExists(runtimeDir() / "wayland-0"); }, 30s) ||
        !waitForBusName("org.gnome.Mutter.ScreenCast", 30s) || !waitForBusName("org.gnome.Mutter.RemoteDesktop", 30s)) {
        failure = "mutter";
        return false;
    }
    // Xwayland: the first X socket in this binary's private /tmp/.X11-unix (mutter opens a second display for
    // itself), and mutter's authority file.
    const bool xUp = waitFor(
        [&] {
            int lowest = -1;
            for (const auto& e : fs::directory_iterator("/tmp/.X11-unix", ec)) {
                const auto name = e.path().filename().string();
                // Only names of X followed by digits count; of X0 and X1 the lowest wins, giving
                // ":0".
                if (name.size() < 2 || name[0] != 'X' || name.find_first_not_of("0123456789", 1) != std::string::npos) continue;
                const int number = std::stoi(name.substr(1));
                if (lowest < 0 || number < lowest) lowest = number;
            }
            if (lowest >= 0) xDisplay_ = ":" + std::to_string(lowest);
            for (const auto& e : fs::directory_iterator(runtimeDir(), ec)) {
                // Any file with this prefix in the runtime folder is taken; the last one listed
                // wins.
                if (e.path().filename().string().starts_with(".mutter-Xwaylandauth.")) xAuthority_ = e.path().string();
            }
            return !xDisplay_.empty() && !xAuthority_.empty();
        },
        30s);
    if (!xUp) {
        failure = "Xwayland";
        return false;
    }
    // Services the bus starts later (the portal's backend, the accessibility bus) find Xwayland too.
    if (run({"dbus-update-activation-environment", "DISPLAY", "XAUTHORITY"}, 20s) != 0) {
        failure = "dbus-update-activation-environment";
        return false;
    }
    if (start({"/usr/libexec/xdg-desktop-portal"}, "portal.log") < 0 ||
        !waitForBusName("org.freedesktop.portal.Desktop", 30s)) {
        failure = "xdg-desktop-portal";
        return false;
    }
    // Started ahead, so that the first dialog already speaks to the accessibility bus.
    for (const char* name : {"org.a11y.Bus", "org.freedesktop.impl.portal.desktop.gnome"}) {
        // --activate makes the bus start the service, then gdbus waits until the name is owned.
        if (run({"gdbus", "wait", "--session", "--timeout", "30", "--activate", name, name}, 35s) != 0) {
            failure = name;
            return false;
        }
    }
    // monitors() returns an empty list when the tool fails, so a failed query fails here too.
    if (monitors.size() != this->monitors().size()) {
        failure = "mutter's monitors";
        return false;
    }
    return true;
}

void GnomeSession::endEverything() {
    // Whatever carries this desktop's mark: the parts, what the bus and mutter started, what the test started.
    for (const int sig : {SIGTERM, SIGKILL}) {
        for (const pid_t pid : processesWith(marker_)) ::kill(pid, sig);
        const bool gone = waitFor(
            [&] {
                // Reaps what was started here; the rest belongs to other parents.
                std::erase_if(children_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
                return processesWith(marker_).empty();
            },
            sig == SIGTERM ? 10s : 20s);
        if (gone) return;
    }
    ADD_FAILURE() << "processes of the GNOME desktop outlived it";
}

QStringList GnomeSession::toolCommand(const QStringList& args) {
    return QStringList{"/usr/bin/python3", ONDRAVA_GNOME_DESKTOP_TOOL} + args;
}

std::optional<std::string> GnomeSession::tool(const QStringList& args, std::chrono::milliseconds timeout) const {
    std::string out;
    // The log's size before the run lets a failure show only what this run wrote.
    const auto before = fs::exists(logsDir() / "tools.log") ? fs::file_size(logsDir() / "tools.log") : 0;
    if (run(toolCommand(args), timeout, &out) == 0) return out;
    // What the tool said about it, for the test's output.
    std::ifstream log(logsDir() / "tools.log");
    log.seekg(static_cast<std::streamoff>(before));
    const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // At most the last 2000 characters of that output.
    std::cerr << "gnome_desktop.py " << args.join(' ').toStdString() << " failed: " << said.substr(said.size() > 2000 ? said.size() - 2000 : 0)
              << std::endl;
    return std::nullopt;
}

std::vector<GnomeMonitor> GnomeSession::monitors() const {
    std::vector<GnomeMonitor> out;
    const auto json = tool({"monitors"}, 20s);
    if (!json) return out;
    for (const auto& v : QJsonDocument::fromJson(QByteArray::fromStdString(*json)).array()) {
        const auto o = v.toObject();
        out.push_back({o["connector"].toString().toStdString(),
                       QRect(o["x"].toInt(), o["y"].toInt(), o["width"].toInt(), o["height"].toInt()),
                       o["primary"].toBool()});
    }
    // Sorted by x, so the first monitor is the leftmost.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.geometry.x() < b.geometry.x(); });
    return out;
}

std::optional<QImage> GnomeSession::screenshot(const std::string& connector) const {
    // One counter for every session in the process gives each screenshot its own file name.
    static int serial = 0;
    const auto file = root_ / ("shot-" + std::to_string(++serial) + ".png");
    if (!tool({"shot", QString::fromStdString(connector), QString::fromStdString(file.string()), ONDRAVA_PW_SNAPSHOT},
              60s)) {
        return std::nullopt;
    }
    QImage image(QString::fromStdString(file.string()));
    std::error_code ec;
    fs::remove(file, ec);
    // A missing or unreadable file loads as a null image and is reported as absent.
    if (image.isNull()) return std::nullopt;
    return image;
}

bool GnomeSession::click(const std::string& connector, QPoint local, int evdevButton) const {
    return tool({"click", QString::fromStdString(connector), QString::number(local.x()), QString::number(local.y()),
                 QString::number(evdevButton)},
                30s)
        .has_value();
}

bool GnomeSession::type(const std::string& connector, const std::string& text) const {
    return tool({"type", QString::fromStdString(connector), QString::fromStdString(text)}, 60s).has_value();
}

bool GnomeSession::pressKeys(const std::string& connector, const std::vector<std::uint32_t>& keysyms) const {
    QStringList chord;
    // Keysyms go as hex joined with '+': 0xffe3 and 0x63 become "ffe3+63".
    for (const std::uint32_t keysym : keysyms) chord << QString::number(keysym, 16);
    return tool({"keys", QString::fromStdString(connector), chord.join('+')}, 30s).has_value();
}

bool GnomeSession::answerDialog(DialogAnswer answer, std::chrono::milliseconds timeout,
                                const std::string& artefact) const {
    // Any answer other than share or cancel is sent as "control".
    const char* kind = answer == DialogAnswer::share ? "share" : answer == DialogAnswer::cancel ? "cancel" : "control";
    QStringList args{"dialog", kind,
                     QString::number(std::chrono::duration_cast<std::chrono::seconds>(timeout).count())};
    if (!artefact.empty()) {
        args << QString::fromStdString((artifactsDir() / artefact).string()) << ONDRAVA_PW_SNAPSHOT;
    }
    // run waits 120 s longer than the timeout handed to the tool.
    return tool(args, timeout + 120s).has_value();
}

// Exit status 0 means a dialog is showing; unlike tool, a failure prints nothing.
bool GnomeSession::dialogShowing() const { return run(toolCommand({"showing"}), 20s) == 0; }

std::vector<std::string> GnomeSession::portalSessions() const {
    std::vector<std::string> out;
    if (const auto json = tool({"sessions"}, 20s)) {
        // Both session lists come from one tool call's JSON object, under "portal" and "mutter"; a
        // failed call gives an empty list.
        for (const auto& v : QJsonDocument::fromJson(QByteArray::fromStdString(*json)).object()["portal"].toArray()) {
            out.push_back(v.toString().toStdString());
        }
    }
    return out;
}

std::vector<std::string> GnomeSession::mutterSessions() const {
    std::vector<std::string> out;
    if (const auto json = tool({"sessions"}, 20s)) {
        for (const auto& v : QJsonDocument::fromJson(QByteArray::fromStdString(*json)).object()["mutter"].toArray()) {
            out.push_back(v.toString().toStdString());
        }
    }
    return out;
}

void GnomeSession::saveLogs(const std::string& name) const {
    if (root_.empty()) return;
    auto folder = "gnome-" + name;
    // Each '/' becomes '_', so a test name with slashes makes one folder rather than nested ones.
    std::replace(folder.begin(), folder.end(), '/', '_');
    const auto to = artifactsDir() / folder;
    std::error_code ec;
    fs::create_directories(to, ec);
    // Errors are ignored; overwrite_existing lets a later copy under the same name replace an
    // earlier one.
    fs::copy(logsDir(), to, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
}

}  // namespace ondrava::test
