// DesktopWindowing that records what was asked of it, with a switchable compositor. Test thread only.
#pragma once

#include <map>
#include <optional>
#include <set>

#include "app/windowing/DesktopWindowing.h"

namespace ondrava {

class FakeDesktopWindowing : public DesktopWindowing {
public:
    bool compositing() override { return compositor; }
    void showOnAllDesktops(WId window) override { onAllDesktops.insert(window); }
    void shapeTo(WId window, const QRegion& region) override {
        shapes[window] = region;
        ++shapeCalls;
    }
    void unshape(WId window) override { shapes[window] = std::nullopt; }

    bool compositor = false;
    std::set<WId> onAllDesktops;
    std::map<WId, std::optional<QRegion>> shapes;  // absent: the whole window shows
    int shapeCalls = 0;
};

}  // namespace ondrava
