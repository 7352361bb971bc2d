// The windows of an agent process on Xwayland, as the test sees them: which parts of an area they cover now.
// Opens its own connection on first use and again after the server was lost. Test thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/screen/Display.h"
#include "platform/x11/X11CaptureContext.h"
#include "platform/x11/X11OwnWindows.h"

namespace ondrava::test {

class AgentWindows {
public:
    // displayName empty: the DISPLAY of the environment.
    AgentWindows(std::string displayName, std::vector<std::int64_t> processIds);
    ~AgentWindows();
    AgentWindows(const AgentWindows&) = delete;
    AgentWindows& operator=(const AgentWindows&) = delete;

    // The parts of `area` (root coordinates, which are the desktop's global ones) that the windows cover,
    // bottom window first, click-through ones (the annotation overlay) included; empty when none does or the
    // server cannot be reached.
    std::vector<GlobalRect> covering(const GlobalRect& area);

private:
    X11CaptureContext context_;
    std::vector<std::int64_t> processIds_;
    std::shared_ptr<X11CaptureConnection> connection_;
    std::unique_ptr<X11OwnWindows> windows_;
};

}  // namespace ondrava::test
