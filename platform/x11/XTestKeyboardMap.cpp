/*
 * Reads the server's keyboard mapping once, when the object is built, and keeps three things from
 * it: the first-level keysym of each keycode, the modifier bits bound to any keycode that carries
 * Num Lock, and whether layout group 0 is active. firstLevelKey then searches only that stored
 * copy, so a mapping change made on the server afterwards is not seen until a new map is built.
 */
#include "platform/x11/XTestKeyboardMap.h"

#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ondrava {

// lockModifiers_ starts from LockMask, so Lock is always reported and the Num Lock bits are added
// to it.
XTestKeyboardMap::XTestKeyboardMap(_XDisplay* display) : lockModifiers_(LockMask) {
    int maxKeycode = 0;
    int perKeycode = 0;
    // The keycode range is inclusive, so a server reporting 8 to 255 gives count 248.
    XDisplayKeycodes(display, &minKeycode_, &maxKeycode);
    const int count = maxKeycode - minKeycode_ + 1;
    std::vector<int> numLockKeys;
    // The array holds count rows of perKeycode keysyms, with row i belonging to keycode
    // minKeycode_ + i. If it cannot be read, firstLevel_ stays empty and firstLevelKey finds
    // nothing.
    if (KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode_), count, &perKeycode)) {
        for (int i = 0; i < count; ++i) {
            const KeySym* syms = map + i * perKeycode;
            firstLevel_.push_back(static_cast<std::uint32_t>(syms[0]));
            // Num Lock is searched for at every level, not only the first, so a keycode that
            // carries it on a shifted level still counts.
            if (std::find(syms, syms + perKeycode, static_cast<KeySym>(XK_Num_Lock)) != syms + perKeycode) {
                numLockKeys.push_back(minKeycode_ + i);
            }
        }
        XFree(map);
    }
    if (XModifierKeymap* modifiers = XGetModifierMapping(display)) {
        // The modifier map has eight rows, Shift, Lock, Control and Mod1 to Mod5, each
        // max_keypermod keycodes wide and padded with 0. A Num Lock keycode found in row 4 adds 1
        // << 4 = 0x10 (Mod2), giving 0x12 together with LockMask.
        for (int m = 0; m < 8; ++m) {
            for (int k = 0; k < modifiers->max_keypermod; ++k) {
                const int keycode = modifiers->modifiermap[m * modifiers->max_keypermod + k];
                if (keycode != 0 && std::find(numLockKeys.begin(), numLockKeys.end(), keycode) != numLockKeys.end()) {
                    lockModifiers_ |= 1u << m;
                }
            }
        }
        XFreeModifiermap(modifiers);
    }
    // Without the keyboard extension there are no layout groups to worry about.
    XkbStateRec state{};
    // Only group index 0 counts as the first group. If the state cannot be read, the default of
    // true stands.
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
        firstGroupActive_ = state.group == 0;
    }
}

std::optional<std::uint8_t> XTestKeyboardMap::firstLevelKey(std::uint32_t keysym,
                                                            const std::vector<std::uint8_t>& except) const {
    // The scan runs in keycode order, so the lowest matching keycode not in except wins. Index 30
    // with minKeycode_ 8 gives keycode 38.
    for (std::size_t i = 0; i < firstLevel_.size(); ++i) {
        if (firstLevel_[i] != keysym) continue;
        const auto keycode = static_cast<std::uint8_t>(minKeycode_ + static_cast<int>(i));
        if (std::find(except.begin(), except.end(), keycode) == except.end()) return keycode;
    }
    return std::nullopt;
}

}  // namespace ondrava
