// Keycodes that carry no symbol on the X server, lent out to type keysyms the keyboard lacks and given back
// empty afterwards. Main thread only; borrows the poster's X connection.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct _XDisplay;

namespace ondrava {

class XTestSpareKeys {
public:
    explicit XTestSpareKeys(_XDisplay* display);

    // A keycode that types keysym at every level and group, mapping a spare keycode when none does yet;
    // absent when the keyboard has no spare keycode.
    std::optional<std::uint8_t> keycodeFor(std::uint32_t keysym);
    // Empties every lent keycode again. Only once clients have had time to read the key events: a toolkit
    // looks the mapping up when it handles the mapping change, not when the key was pressed.
    void restore();
    bool lent() const;
    bool empty() const { return slots_.empty(); }

private:
    struct Slot {
        std::uint8_t keycode;
        std::uint32_t keysym;  // 0 while empty
        std::uint64_t lastUse;
    };

    _XDisplay* display_;
    int keysymsPerKeycode_ = 1;
    std::vector<Slot> slots_;
    std::uint64_t uses_ = 0;
};

}  // namespace ondrava
