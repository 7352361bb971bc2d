/*
 * Brings up a headless sway compositor with Xwayland for tests and lets them run, start and stop
 * programs inside it. The constructor runs launch, placeOutputs and waitForXwayland in that order,
 * and each stage needs the one before it. launch writes a config, spawns sway and reads the
 * Wayland display, sway socket and X display from a ready file that the config's exec line writes.
 * placeOutputs then uses that socket to create and check the outputs, and waitForXwayland polls
 * the X display. Every helper program goes through spawn with the session's variables merged over
 * the current environment. The destructor ends sway's process group, copies its log to the
 * artifacts and removes the temporary folder.
 */
#include "support/wayland/SwaySession.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "support/Artifacts.h"
#include "support/WaitFor.h"

// Read by currentEnvironment, which copies it on each call, so later setenv calls show up.
extern char** environ;

namespace ondrava::test {
namespace {

constexpr const char* swayUser = "ondrava-wayland";
// Each of the three start stages waits up to this long on its own.
constexpr auto startDeadline = std::chrono::seconds(30);

struct Account {
    uid_t uid;
    gid_t gid;
};

// Who sway runs as: the unprivileged test user under root, else ourselves.
std::optional<Account> swayAccount() {
    // Without root, sway runs with our effective ids, and no setpriv or namespace prefix is used.
    if (geteuid() != 0) return Account{geteuid(), getegid()};
    const passwd* pw = getpwnam(swayUser);
    if (!pw) return std::nullopt;
    return Account{pw->pw_uid, pw->pw_gid};
}

std::vector<std::string> mergedEnvironment(std::vector<std::string> base, const std::vector<std::string>& extra) {
    for (const auto& entry : extra) {
        // The name keeps its '=', so "A=" does not match "AB=1". For example, base {"A=1","B=2"}
        // with extra {"A=3"} gives {"B=2","A=3"}.
        const auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(base, [&](const std::string& e) { return e.starts_with(name); });
        base.push_back(entry);
    }
    return base;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

// fork + exec in a process group of its own; stdout to `outFd` and stderr to `errFd` when not -1.
pid_t spawn(const std::vector<std::string>& argv, std::vector<std::string> env, int outFd = -1, int errFd = -1) {
    // The char pointers borrow from argv and env. env is taken by value so that data() gives the
    // writable strings execvpe wants.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // -1 when fork fails, and callers pass it on.
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leads a group whose id is its pid, so kill(-pid) in the destructor, kill() and
        // stop() reaches everything it starts in that group.
        setpgid(0, 0);
        if (outFd >= 0) dup2(outFd, STDOUT_FILENO);
        if (errFd >= 0) dup2(errFd, STDERR_FILENO);
        // Drops every inherited descriptor from 3 to 1023 after the redirections, so only stdin,
        // stdout and stderr reach the program.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execvpe(args[0], args.data(), envp.data());
        // Reached only when exec failed. waitStatus reports 127 as an ordinary exit status.
        _exit(127);
    }
    return pid;
}

int waitStatus(pid_t pid) {
    int status = 0;
    // Retries when a signal interrupts the wait; any other waitpid error gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A missing or unreadable file yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    // Splits at '\n' without a trailing empty entry: "w\ns\n\n" gives {"w","s",""}.
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

}  // namespace

SwaySession::SwaySession(std::vector<SwayOutputLayout> outputs) : outputs_(std::move(outputs)) {
    // Stops at the first stage that fails and names it.
    const char* failed = !launch() ? "sway did not start" : !placeOutputs() ? "its outputs were not placed"
                         : !waitForXwayland() ? "Xwayland did not answer" : nullptr;
    ready_ = failed == nullptr;
    // Nonfatal, so the test goes on; callers check ready().
    if (!ready_) ADD_FAILURE() << "the headless sway session did not come up: " << failed << "; its log:\n" << log();
}

bool SwaySession::launch() {
    const auto account = swayAccount();
    if (!account) {
        ADD_FAILURE() << "no user " << swayUser << " to run sway as (scripts/install-deps makes it)";
        return false;
    }
    // Not under /tmp, which sway gets a private one of (see below).
    char pattern[] = "/var/tmp/ondrava-sway-XXXXXX";
    // mkdtemp fills in the Xs in place, so pattern then holds the created path.
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return false;
    }
    dir_ = pattern;
    runtimeDir_ = dir_ + "/run";
    const std::string home = dir_ + "/home";
    // mkdtemp makes the folder 0700; 0755 lets the sway account, possibly not its owner, reach
    // run, home and the config.
    chmod(dir_.c_str(), 0755);
    mkdir(runtimeDir_.c_str(), 0700);
    mkdir(home.c_str(), 0700);
    // Sway, running as that account, creates its sockets and the ready file in run.
    if (chown(runtimeDir_.c_str(), account->uid, account->gid) != 0 || chown(home.c_str(), account->uid, account->gid) != 0) {
        ADD_FAILURE() << "chown: " << std::strerror(errno);
        return false;
    }

    std::ostringstream config;
    // Xwayland at once rather than at its first client, so that the session is whole once ready.
    config << "xwayland force\n"
              "default_border none\n"
              "default_floating_border none\n"
              "focus_follows_mouse no\n"
              "mouse_warping none\n";
    for (const auto& o : outputs_) {
        config << "output " << o.name << " resolution " << o.width << "x" << o.height << " position " << o.x << " "
               << o.y << "\n";
    }
    // Xwayland admits only its own user; a root test (and the agent it starts) is let in by name. The ready
    // file is written once that has been done, or once it failed for good.
    const std::string admit = geteuid() == 0 && account->uid != 0
                                  ? "for i in $(seq 200); do xhost +si:localuser:root >/dev/null 2>&1 && break; sleep 0.1; done; "
                                  : "";
    // The ready file's lines are, in order, WAYLAND_DISPLAY, SWAYSOCK and DISPLAY. Writing
    // ready.part and then renaming it within the same folder means launch never reads a
    // half-written ready file.
    config << "exec /bin/sh -c '" << admit << "printf \"%s\\n%s\\n%s\\n\" \"$WAYLAND_DISPLAY\" \"$SWAYSOCK\" \"$DISPLAY\" > "
           << runtimeDir_ << "/ready.part && mv " << runtimeDir_ << "/ready.part " << runtimeDir_ << "/ready'\n";
    std::ofstream(dir_ + "/config") << config.str();
    // Sway may run as another user and must be able to read it.
    chmod((dir_ + "/config").c_str(), 0644);

    std::vector<std::string> argv;
    // The sh line mounts a private tmpfs on /tmp while still root, then execs the rest ("sh" is
    // its $0): setpriv drops to the sway account and runs sway.
    if (geteuid() == 0) {
        // Xwayland takes the first X display whose lock file in /tmp is free, and lock files left by servers in
        // other namespaces (or stale ones) can use up all it looks at. With a private /tmp it sees none of
        // them; its socket in the abstract namespace, which clients try first, stays reachable and still keeps
        // it off every display a live server holds.
        argv = {"unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                "mount -t tmpfs -o mode=1777 ondrava-sway-tmp /tmp && exec \"$@\"", "sh",
                "setpriv", "--reuid=" + std::to_string(account->uid), "--regid=" + std::to_string(account->gid),
                "--clear-groups", "--"};
    }
    // Under root this lands after setpriv's "--", so sway itself runs with the dropped ids.
    argv.insert(argv.end(), {"sway", "--config", dir_ + "/config"});
    const char* path = std::getenv("PATH");
    // Sway gets only these variables, not the test process's own WAYLAND_DISPLAY or DISPLAY.
    std::vector<std::string> env = {
        std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
        "HOME=" + home,
        "XDG_RUNTIME_DIR=" + runtimeDir_,
        "XDG_CONFIG_HOME=" + home + "/.config",
        "WLR_BACKENDS=headless",
        "WLR_LIBINPUT_NO_DEVICES=1",
        "WLR_RENDERER=pixman",
        "LANG=C.UTF-8",
    };
    // O_CLOEXEC keeps the descriptor out of other children; the dup2 copies made in sway's child
    // as stdout and stderr do not carry the flag.
    const int logFd = open((dir_ + "/sway.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = spawn(argv, env, logFd, logFd);
    if (logFd >= 0) close(logFd);
    if (pid_ < 0) return false;

    const std::string readyFile = runtimeDir_ + "/ready";
    const bool ready = waitFor(
        [&] {
            // If sway exits early, it is reaped here, pid_ becomes -1 and the wait ends at once,
            // which the next check reports as failure.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            return std::filesystem::exists(readyFile);
        },
        startDeadline);
    if (!ready || pid_ < 0) return false;
    const auto values = lines(readFile(readyFile));
    // An empty third line (no DISPLAY) passes here but makes waitForXwayland fail.
    if (values.size() < 3 || values[0].empty() || values[1].empty()) return false;
    // A bare name such as "wayland-1" becomes "<dir>/run/wayland-1".
    waylandDisplay_ = values[0].starts_with('/') ? values[0] : runtimeDir_ + "/" + values[0];
    swaySocket_ = values[1];
    xDisplay_ = values[2];
    return true;
}

bool SwaySession::placeOutputs() {
    // The headless backend starts with one output; the others are made here and placed by the config.
    for (std::size_t i = 1; i < outputs_.size(); ++i) {
        // Three layouts, for example, mean two create_output calls.
        if (swaymsg({"create_output"}) != 0) return false;
    }
    // Polls until every wanted output is reported active at exactly its position and size.
    return waitFor(
        [&] {
            const auto json = swaymsgOutput({"-t", "get_outputs"});
            if (!json) return false;
            const auto list = QJsonDocument::fromJson(QByteArray::fromStdString(*json)).array();
            std::size_t placed = 0;
            for (const auto& wanted : outputs_) {
                for (const auto& value : list) {
                    const auto o = value.toObject();
                    const auto rect = o["rect"].toObject();
                    if (o["name"].toString().toStdString() == wanted.name && o["active"].toBool() &&
                        rect["x"].toInt() == wanted.x && rect["y"].toInt() == wanted.y &&
                        rect["width"].toInt() == wanted.width && rect["height"].toInt() == wanted.height) {
                        ++placed;
                    }
                }
            }
            return placed == outputs_.size();
        },
        startDeadline);
}

bool SwaySession::waitForXwayland() {
    if (xDisplay_.empty()) return false;
    // xdpyinfo exits with 0 only once the X display accepts a connection from this process, so
    // under root this also waits for the xhost admission.
    return waitFor([&] { return runCommandIn({"xdpyinfo", "-display", xDisplay_}) == 0; }, startDeadline);
}

SwaySession::~SwaySession() {
    // pid_ is positive only while sway is running and not yet reaped.
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        ::kill(pid_, SIGTERM);
        // Xwayland stays in sway's process group and ends a moment after it: the group must be empty before
        // the next session may look for a free X display.
        bool reaped = false;
        // reaped is kept across polls because waitpid reaps sway only once. The group counts as
        // gone when kill(-pid_, 0) finds no member.
        const auto gone = [&] {
            reaped = reaped || waitpid(pid_, nullptr, WNOHANG) == pid_;
            return reaped && ::kill(-pid_, 0) != 0;
        };
        if (!waitFor(gone, std::chrono::seconds(10))) {
            ::kill(-pid_, SIGKILL);
            // After SIGKILL only sway itself is reaped; the group is not waited for again.
            if (!reaped) waitpid(pid_, nullptr, 0);
        }
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        // Named by this process's pid, so a later session in the same process overwrites it. Copy
        // and removal errors are ignored.
        std::filesystem::copy_file(dir_ + "/sway.log", artifactsDir() / ("sway-" + std::to_string(getpid()) + ".log"),
                                   std::filesystem::copy_options::overwrite_existing, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
}

// Kills at once without the grace of the destructor, which then skips the signals but still saves
// the log and removes the folder.
void SwaySession::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    waitFor([&] { return ::kill(-pid_, 0) != 0; }, std::chrono::seconds(10));
    pid_ = -1;
    ready_ = false;
}

// Only these four entries; runCommandIn and start merge them over the current environment.
std::vector<std::string> SwaySession::environment() const {
    return {"WAYLAND_DISPLAY=" + waylandDisplay_, "XDG_RUNTIME_DIR=" + runtimeDir_, "SWAYSOCK=" + swaySocket_,
            "DISPLAY=" + xDisplay_};
}

int SwaySession::runCommandIn(const std::vector<std::string>& argv, std::string* output) const {
    int fds[2] = {-1, -1};
    // The pipe is made only when the caller wants the output.
    if (output && pipe2(fds, O_CLOEXEC) != 0) return -1;
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // stdout goes to the pipe or to /dev/null, and stderr always goes to /dev/null.
    const pid_t pid = spawn(argv, mergedEnvironment(currentEnvironment(), environment()), output ? fds[1] : devNull, devNull);
    if (devNull >= 0) close(devNull);
    if (output) {
        // The parent closes its write end so that read returns 0 once every holder of the child's
        // stdout has exited. The child is waited for only after that.
        close(fds[1]);
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            output->append(buf, static_cast<std::size_t>(n));
        }
        close(fds[0]);
    }
    return pid < 0 ? -1 : waitStatus(pid);
}

int SwaySession::swaymsg(const std::vector<std::string>& args) const {
    // -s sends the command to this session's sway rather than whichever one the environment names.
    std::vector<std::string> argv = {"swaymsg", "-s", swaySocket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommandIn(argv);
}

std::optional<std::string> SwaySession::swaymsgOutput(const std::vector<std::string>& args) const {
    // -r prints the reply as raw JSON for QJsonDocument.
    std::vector<std::string> argv = {"swaymsg", "-r", "-s", swaySocket_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    if (runCommandIn(argv, &out) != 0) return std::nullopt;
    return out;
}

// grim writes the image into the artifacts folder; an empty output name shoots every output. The
// result is an empty QImage when grim fails.
QImage SwaySession::screenshot(const std::string& artifactName, const std::string& output) const {
    const auto path = artifactsDir() / artifactName;
    std::vector<std::string> argv = {"grim"};
    if (!output.empty()) argv.insert(argv.end(), {"-o", output});
    argv.push_back(path.string());
    if (runCommandIn(argv) != 0) return {};
    return QImage(QString::fromStdString(path.string()));
}

pid_t SwaySession::start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) const {
    // Layers the current environment, then the session's variables, then extraEnv, with later
    // entries winning. Output is not redirected, and the program is not waited for here.
    return spawn(argv, mergedEnvironment(mergedEnvironment(currentEnvironment(), environment()), extraEnv));
}

// Sends SIGTERM to the program's whole group, then SIGKILL to the group once grace passes without
// the program being reaped.
void SwaySession::stop(pid_t pid, std::chrono::milliseconds grace) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    if (!waitFor([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, grace)) {
        ::kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Empty when launch never made a folder.
std::string SwaySession::log() const { return dir_.empty() ? std::string() : readFile(dir_ + "/sway.log"); }

}  // namespace ondrava::test
