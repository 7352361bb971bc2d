#include "support/CompositingManager.h"

#include <chrono>
#include <csignal>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

// After gtest, whose names Xlib's macros (None, Bool) would break.
#include <X11/Xlib.h>

#include "support/WaitFor.h"
#include "support/XvfbServer.h"

namespace ondrava::test {

CompositingManager::CompositingManager(const std::string& display, bool fading) {
    // No configuration file of the machine: the defaults plus what is asked here. Without fading a picture of
    // the screen is final once the windows are painted.
    std::vector<std::string> argv = {"picom", "--config", "/dev/null", "--backend", "xrender", "--shadow"};
    argv.push_back(fading ? "--fading" : "--no-fading-openclose");
    pid_ = startCommand(argv, {"DISPLAY=" + display});
    if (pid_ <= 0) {
        ADD_FAILURE() << "picom could not start";
        return;
    }
    ::Display* x = XOpenDisplay(display.c_str());
    if (!x) {
        ADD_FAILURE() << "no X connection to " << display;
        return;
    }
    const Atom selection = XInternAtom(x, "_NET_WM_CM_S0", False);
    running_ = waitFor([&] { return XGetSelectionOwner(x, selection) != None; }, std::chrono::seconds(20));
    XCloseDisplay(x);
    if (!running_) ADD_FAILURE() << "picom did not take the compositing selection";
}

CompositingManager::~CompositingManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

}  // namespace ondrava::test
