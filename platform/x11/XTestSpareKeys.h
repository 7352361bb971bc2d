// Keycodes that carry no symbol on the X server, lent out to type keysyms the keyboard lacks and given back
// empty afterwards. Poster thread only; borrows the poster's X connection and its hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/XTestHold.h"

struct _XDisplay;

namespace ondrava {

class XTestSpareKeys {
public:
    using Clock = XTestHold::Clock;

    // How long clients get to read a key event and the mapping it was typed with before that keycode is
    // mapped to something else. A toolkit looks the mapping up when it handles the mapping change, not when
    // the key was pressed, so a keycode remapped too soon is read with its next symbol.
    static constexpr std::chrono::milliseconds settleTime{150};

    XTestSpareKeys(_XDisplay* display, XTestHold& hold);

    // A keycode that types keysym at every level and group, mapping a spare keycode when none does yet;
    // absent when the keyboard has no spare keycode. When every spare keycode was used too recently, the
    // server is asked to hold this connection's further requests until the oldest one has settled.
    std::optional<std::uint8_t> keycodeFor(std::uint32_t keysym);
    // Empties every lent keycode again, once the last one lent has settled.
    void restore();
    // Every keycode that may be lent, lent or not.
    std::vector<std::uint8_t> keycodes() const;

private:
    struct Slot {
        std::uint8_t keycode;
        std::uint32_t keysym;  // 0 while empty
        Clock::time_point lastUse;
    };

    _XDisplay* display_;
    XTestHold& hold_;
    int keysymsPerKeycode_ = 1;
    std::vector<Slot> slots_;
};

}  // namespace ondrava
