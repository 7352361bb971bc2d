/*
 * Starts and ends X servers and other commands for tests. spawn forks and execs a command with
 * this process's environment plus overriding entries, closing inherited descriptors except one
 * kept open; startCommand and runCommand are built on it. The constructor starts Xvfb, or for the
 * nested kind an outer Xvfb with Xephyr shown on it. It passes the write end of a pipe with
 * -displayfd and reads the display number from the read end. The destructor sends SIGTERM and
 * reaps; kill sends SIGKILL.
 */
#include "support/XvfbServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace ondrava::test {
namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int keepFd) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& extra : extraEnv) {
        // The name keeps its '=': "DISPLAY=:5" gives "DISPLAY=", so an entry such as DISPLAYX=1 is
        // left alone.
        const auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        env.push_back(extra);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Descriptors 0 to 2 are inherited; keepFd stays open so that the server can write its
        // display number to it.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keepFd) close(fd);
        }
        // execvpe searches PATH for argv[0]; status 127 reports a failed exec to the parent.
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

pid_t startCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    return spawn(argv, extraEnv, -1);
}

int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    const pid_t pid = spawn(argv, extraEnv, -1);
    if (pid < 0) return -1;
    int status = 0;
    // An interrupted wait is retried; an end by signal gives -1, the same as a failed start.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

XvfbServer::XvfbServer(const std::string& screen, const std::vector<std::string>& extraArgs, XServerKind kind) {
    std::vector<std::string> env;
    if (kind == XServerKind::nested) {
        // Room around the window, so that the outer pointer can leave it.
        outer_ = std::make_unique<XvfbServer>("1600x1000x24");
        if (!outer_->running()) return;
        env.push_back("DISPLAY=" + outer_->display());
    }
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    std::vector<std::string> argv;
    if (kind == XServerKind::nested) {
        argv = {"Xephyr", "-displayfd", std::to_string(fds[1]), "-screen", screen, "-nolisten", "tcp", "-noreset"};
    } else {
        argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    }
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    pid_ = spawn(argv, env, fds[1]);
    // With the parent's copy of the write end closed, read returns 0 once the server exits or
    // closes its copy, so a dead server ends the loop before the 20 s deadline.
    close(fds[1]);

    // Xvfb writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // 200 ms polls keep the deadline checked.
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
        // The number ends with a newline: "5\n" gives the display ":5".
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) {
        ADD_FAILURE() << argv[0] << " did not start";
        return;
    }
    display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

void XvfbServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Cleared so that the destructor does not signal a pid that has already been reaped.
    pid_ = -1;
}

int XvfbServer::run(const std::vector<std::string>& argv) const {
    return runCommand(argv, {"DISPLAY=" + display_});
}

}  // namespace ondrava::test
