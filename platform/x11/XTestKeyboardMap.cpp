#include "platform/x11/XTestKeyboardMap.h"

#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace ondrava {

XTestKeyboardMap::XTestKeyboardMap(_XDisplay* display) {
    int maxKeycode = 0;
    int perKeycode = 0;
    XDisplayKeycodes(display, &minKeycode_, &maxKeycode);
    const int count = maxKeycode - minKeycode_ + 1;
    if (KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode_), count, &perKeycode)) {
        for (int i = 0; i < count; ++i) firstLevel_.push_back(static_cast<std::uint32_t>(map[i * perKeycode]));
        XFree(map);
    }
    // Without the keyboard extension there are no layout groups to worry about.
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) firstGroupActive_ = state.group == 0;
}

std::optional<std::uint8_t> XTestKeyboardMap::firstLevelKey(std::uint32_t keysym,
                                                            const std::vector<std::uint8_t>& except) const {
    for (std::size_t i = 0; i < firstLevel_.size(); ++i) {
        if (firstLevel_[i] != keysym) continue;
        const auto keycode = static_cast<std::uint8_t>(minKeycode_ + static_cast<int>(i));
        if (std::find(except.begin(), except.end(), keycode) == except.end()) return keycode;
    }
    return std::nullopt;
}

}  // namespace ondrava
