// Keycodes that carry no symbol on the X server, lent out to type keysyms the keyboard lacks and given back
// empty afterwards. Poster thread only; borrows the poster's X connection, its hold and its focus sync.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/XTestFocusSync.h"
#include "platform/x11/XTestHold.h"

struct _XDisplay;

namespace ondrava {

class XTestSpareKeys {
public:
    using Clock = XTestHold::Clock;

    // A toolkit reads the keymap when it handles the notice of a mapping change, not when the key was
    // pressed, and reads it whole for every change: an application that lags behind reads a keycode with the
    // symbol it was given next. So a keycode typed with is mapped to something else only once the focused
    // application has confirmed that it has handled everything before (XTestFocusSync). Where it does not
    // answer, this is how long it is given instead.
    static constexpr std::chrono::milliseconds settleTime{150};

    XTestSpareKeys(_XDisplay* display, XTestHold& hold, XTestFocusSync& focus);

    // A keycode that types keysym at every level and group, mapping a spare keycode when none does yet;
    // absent when the keyboard has no spare keycode. When every spare keycode was used since the focused
    // application last confirmed, it is asked to confirm again; failing that, this thread waits until the
    // oldest one has settled. Absent too when the hold drops the input meanwhile.
    std::optional<std::uint8_t> keycodeFor(std::uint32_t keysym);
    // Empties every lent keycode again, once the focused application has confirmed or the last one lent has
    // settled.
    void restore();
    // Every keycode that may be lent, lent or not.
    std::vector<std::uint8_t> keycodes() const;

private:
    struct Slot {
        std::uint8_t keycode;
        std::uint32_t keysym;  // 0 while empty
        Clock::time_point lastUse;
        std::uint64_t use;  // numbers the uses of every slot
    };

    // Whether the focused application has confirmed having handled the use numbered use; when not yet, asks it
    // to confirm every use so far.
    bool confirmed(std::uint64_t use);

    _XDisplay* display_;
    XTestHold& hold_;
    XTestFocusSync& focus_;
    std::uint64_t uses_ = 0;
    std::uint64_t confirmedUses_ = 0;
    int keysymsPerKeycode_ = 1;
    std::vector<Slot> slots_;
};

}  // namespace ondrava
