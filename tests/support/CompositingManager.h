// A real compositing manager (Debian's picom, xrender backend, shadows on) on a test's Xvfb: started in the
// constructor, which waits until it owns the screen's compositing selection, and ended in the destructor.
// Test thread only.
#pragma once

#include <string>

#include <sys/types.h>

namespace ondrava::test {

class CompositingManager {
public:
    // fading: windows fade in and out as on a usual desktop, rather than appear and go at once.
    explicit CompositingManager(const std::string& display, bool fading = false);
    ~CompositingManager();
    CompositingManager(const CompositingManager&) = delete;
    CompositingManager& operator=(const CompositingManager&) = delete;

    // True once it owns _NET_WM_CM_S0; the test has failed already otherwise.
    bool running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

}  // namespace ondrava::test
