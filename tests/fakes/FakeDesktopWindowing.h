// DesktopWindowing that records what was asked of it, with a switchable compositor. Test thread only.
#pragma once

#include <map>
#include <optional>
#include <set>

#include "app/windowing/DesktopWindowing.h"

namespace ondrava {

// Records each call per window, keyed by the window's address; the three flags set what the query
// methods answer.
class FakeDesktopWindowing : public DesktopWindowing {
public:
    bool compositing() override { return compositor; }
    void showOnAllDesktops(QWindow& window) override { onAllDesktops.insert(&window); }
    void shapeTo(QWindow& window, const QRegion& region) override {
        shapes[&window] = region;
        // shapeCalls counts every shapeTo, so a test can see repeated shaping that leaves the same
        // region in shapes.
        ++shapeCalls;
    }
    // Stores nullopt instead of erasing the key, so the window still appears in shapes as
    // unshaped.
    void unshape(QWindow& window) override { shapes[&window] = std::nullopt; }
    void keepPlaced(QWindow& window, const QRect& frame) override { keptPlaced[&window] = frame; }
    bool bypassingWindowsLetInputThrough() override { return bypassLetsInputThrough; }
    bool mayShowInputThroughWindows() override { return showsInputThrough; }
    void letInputThrough(QWindow& window) override { inputThrough.insert(&window); }

    bool compositor = false;
    bool bypassLetsInputThrough = true;
    bool showsInputThrough = true;
    std::set<const QWindow*> inputThrough;
    std::set<const QWindow*> onAllDesktops;
    std::map<const QWindow*, QRect> keptPlaced;
    std::map<const QWindow*, std::optional<QRegion>> shapes;  // absent: the whole window shows
    int shapeCalls = 0;
};

}  // namespace ondrava
