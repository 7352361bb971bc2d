// A private Xvfb for one real-X test: started in the constructor, killed in the destructor. Test thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ondrava::test {

enum class XServerKind {
    xvfb,
    // An Xephyr window on a private Xvfb of its own: the nested server's mouse and keyboard are input
    // devices of its own, not XTEST ones, and follow the outer server's pointer and keyboard over the
    // window (CustomersHands drives them).
    nested,
};

class XvfbServer {
public:
    // screen: "WIDTHxHEIGHTxDEPTH". Fails the current test (and leaves display() empty) when the server won't
    // start.
    explicit XvfbServer(const std::string& screen = "1280x800x24", const std::vector<std::string>& extraArgs = {},
                        XServerKind kind = XServerKind::xvfb);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return display_; }
    bool running() const { return !display_.empty(); }
    // Ends the server at once, as a crash would; display() keeps its name.
    void kill();
    // Runs argv[0] with DISPLAY set to this server; returns its exit status (-1 when it could not run).
    int run(const std::vector<std::string>& argv) const;
    // The server a nested one shows its window on, or null.
    const XvfbServer* outer() const { return outer_.get(); }

private:
    std::unique_ptr<XvfbServer> outer_;
    pid_t pid_ = -1;
    std::string display_;
};

// Starts a command in the background with extra environment entries; its pid, or -1.
pid_t startCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// Runs a command and returns its exit status (-1 when it could not run), with extra environment entries.
int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

}  // namespace ondrava::test
