/*
 * Gathers at construction every keycode whose symbols are all NoSymbol, then lends them out one
 * keysym at a time. keycodeFor reuses a slot that already holds the keysym; otherwise it fills an
 * empty slot or takes back the least recently used one, writing the keysym into every column. Each
 * use gets the next number from uses_. confirmed compares that number with confirmedUses_, which
 * moves forward only when the focus sync answers; failing that, the hold waits out settleTime from
 * the slot's last use. restore applies the same check to every lent slot, tells the focus sync to
 * forget, empties the slots and flushes.
 */
#include "platform/x11/XTestSpareKeys.h"

#include <algorithm>

#include <X11/Xlib.h>

namespace ondrava {

XTestSpareKeys::XTestSpareKeys(_XDisplay* display, XTestHold& hold, XTestFocusSync& focus)
    : display_(display), hold_(hold), focus_(focus) {
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
    const int count = maxKeycode - minKeycode + 1;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode), count, &keysymsPerKeycode_);
    // If the mapping cannot be read, slots_ stays empty and keycodeFor always returns nothing.
    if (!map) return;
    // Highest keycodes first: the low end holds the keys of real keyboards.
    for (int k = maxKeycode; k >= minKeycode; --k) {
        const KeySym* syms = map + (k - minKeycode) * keysymsPerKeycode_;
        // A keycode counts as spare only when every column is NoSymbol; one symbol anywhere keeps
        // it out.
        if (std::all_of(syms, syms + keysymsPerKeycode_, [](KeySym s) { return s == NoSymbol; })) {
            slots_.push_back({static_cast<std::uint8_t>(k), 0, Clock::time_point{}, 0});
        }
    }
    XFree(map);
}

std::optional<std::uint8_t> XTestSpareKeys::keycodeFor(std::uint32_t keysym) {
    if (slots_.empty()) return std::nullopt;
    for (Slot& s : slots_) {
        if (s.keysym == keysym) {
            s.lastUse = Clock::now();
            s.use = ++uses_;
            return s.keycode;
        }
    }
    // An empty keycode first, else the one used longest ago.
    Slot& slot = *std::min_element(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) {
        return (a.keysym != 0) != (b.keysym != 0) ? a.keysym == 0 : a.lastUse < b.lastUse;
    });
    // An empty slot is taken at once. A lent one is taken only when its last use is confirmed or
    // when hold_.until returns true after waiting to lastUse + 150 ms; otherwise nothing is
    // remapped.
    if (slot.keysym != 0 && !confirmed(slot.use) && !hold_.until(slot.lastUse + settleTime)) return std::nullopt;
    // The keysym fills every column, so Shift, a locked level or another group still type the same
    // symbol.
    std::vector<KeySym> syms(static_cast<std::size_t>(keysymsPerKeycode_), keysym);
    XChangeKeyboardMapping(display_, slot.keycode, keysymsPerKeycode_, syms.data(), 1);
    slot.keysym = keysym;
    slot.lastUse = Clock::now();
    slot.use = ++uses_;
    return slot.keycode;
}

bool XTestSpareKeys::confirmed(std::uint64_t use) {
    if (use <= confirmedUses_) return true;
    // uses_ is read before the sync, so one answer confirms every use numbered up to then. Later
    // calls for those uses return true without asking again.
    const std::uint64_t asked = uses_;
    if (!focus_.sync()) return false;
    confirmedUses_ = asked;
    return true;
}

void XTestSpareKeys::restore() {
    std::vector<KeySym> none(static_cast<std::size_t>(keysymsPerKeycode_), NoSymbol);
    const bool lent = std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.keysym != 0; });
    // The wait happens only when something is lent and not yet confirmed. Each lent slot waits to
    // its own lastUse + settleTime, so the slot used last sets the total wait.
    if (lent && !confirmed(uses_)) {
        for (const Slot& s : slots_) {
            // A drop cuts the wait short: what the keycodes would still have typed is dropped input.
            if (s.keysym != 0) hold_.until(s.lastUse + settleTime);
        }
    }
    focus_.forget();
    for (Slot& s : slots_) {
        if (s.keysym == 0) continue;
        XChangeKeyboardMapping(display_, s.keycode, keysymsPerKeycode_, none.data(), 1);
        s.keysym = 0;
    }
    // The remapping requests are only flushed here, not waited on.
    XFlush(display_);
}

std::vector<std::uint8_t> XTestSpareKeys::keycodes() const {
    std::vector<std::uint8_t> out;
    for (const Slot& s : slots_) out.push_back(s.keycode);
    return out;
}

}  // namespace ondrava
