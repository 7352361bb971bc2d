#include "platform/x11/XTestSpareKeys.h"

#include <algorithm>

#include <X11/Xlib.h>

namespace ondrava {

XTestSpareKeys::XTestSpareKeys(_XDisplay* display) : display_(display) {
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
    const int count = maxKeycode - minKeycode + 1;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode), count, &keysymsPerKeycode_);
    if (!map) return;
    // Highest keycodes first: the low end holds the keys of real keyboards.
    for (int k = maxKeycode; k >= minKeycode; --k) {
        const KeySym* syms = map + (k - minKeycode) * keysymsPerKeycode_;
        if (std::all_of(syms, syms + keysymsPerKeycode_, [](KeySym s) { return s == NoSymbol; })) {
            slots_.push_back({static_cast<std::uint8_t>(k), 0, 0});
        }
    }
    XFree(map);
}

std::optional<std::uint8_t> XTestSpareKeys::keycodeFor(std::uint32_t keysym) {
    if (slots_.empty()) return std::nullopt;
    ++uses_;
    for (Slot& s : slots_) {
        if (s.keysym == keysym) {
            s.lastUse = uses_;
            return s.keycode;
        }
    }
    Slot& slot = *std::min_element(slots_.begin(), slots_.end(),
                                   [](const Slot& a, const Slot& b) { return a.lastUse < b.lastUse; });
    std::vector<KeySym> syms(static_cast<std::size_t>(keysymsPerKeycode_), keysym);
    XChangeKeyboardMapping(display_, slot.keycode, keysymsPerKeycode_, syms.data(), 1);
    slot.keysym = keysym;
    slot.lastUse = uses_;
    return slot.keycode;
}

void XTestSpareKeys::restore() {
    std::vector<KeySym> none(static_cast<std::size_t>(keysymsPerKeycode_), NoSymbol);
    for (Slot& s : slots_) {
        if (s.keysym == 0) continue;
        XChangeKeyboardMapping(display_, s.keycode, keysymsPerKeycode_, none.data(), 1);
        s.keysym = 0;
        s.lastUse = 0;
    }
    XFlush(display_);
}

bool XTestSpareKeys::lent() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.keysym != 0; });
}

}  // namespace ondrava
