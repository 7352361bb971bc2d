// What the virtual pointer and keyboard are told, one request each (a pointer request ends its frame);
// plain values, any thread. Times are the milliseconds the compositor hands on to applications.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ondrava {

// Absolute position inside the output layout's bounding box of width × height.
struct WlrPointerMotion {
    std::uint32_t time, x, y, width, height;
    friend bool operator==(const WlrPointerMotion&, const WlrPointerMotion&) = default;
};
// An evdev button code.
struct WlrPointerButton {
    std::uint32_t time, code;
    bool down;
    friend bool operator==(const WlrPointerButton&, const WlrPointerButton&) = default;
};
// Wheel clicks on a Wayland axis (0 vertical, 1 horizontal); positive scrolls down or right.
struct WlrPointerWheel {
    std::uint32_t time, axis;
    std::int32_t clicks;
    friend bool operator==(const WlrPointerWheel&, const WlrPointerWheel&) = default;
};
// A whole XKB keymap in text form.
struct WlrKeymapUpload {
    std::string keymap;
    friend bool operator==(const WlrKeymapUpload&, const WlrKeymapUpload&) = default;
};
// An evdev key code.
struct WlrKey {
    std::uint32_t time, code;
    bool down;
    friend bool operator==(const WlrKey&, const WlrKey&) = default;
};
// The modifier masks held down.
struct WlrModifiers {
    std::uint32_t depressed;
    friend bool operator==(const WlrModifiers&, const WlrModifiers&) = default;
};

using WlrInputStep = std::variant<WlrPointerMotion, WlrPointerButton, WlrPointerWheel, WlrKeymapUpload, WlrKey,
                                  WlrModifiers>;

}  // namespace ondrava
