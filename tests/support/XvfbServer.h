// A private Xvfb for one real-X test: started in the constructor, killed in the destructor. Test thread only.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace ondrava::test {

class XvfbServer {
public:
    // screen: "WIDTHxHEIGHTxDEPTH". Fails the current test (and leaves display() empty) when Xvfb won't start.
    explicit XvfbServer(const std::string& screen = "1280x800x24", const std::vector<std::string>& extraArgs = {});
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

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Starts a command in the background with extra environment entries; its pid, or -1.
pid_t startCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// Runs a command and returns its exit status (-1 when it could not run), with extra environment entries.
int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

}  // namespace ondrava::test
