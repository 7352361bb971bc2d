// The virtual keyboard's own keymap: fixed keys for the named keys, letters, digits and modifiers, and typing
// keys lent to the characters being typed, so that any character arrives whatever the customer's layout. A
// plain value, used on the poster's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondrava {

class WlrKeymap {
public:
    // Evdev codes of the modifier keys, and their masks in the keymap's state (xkbcommon keeps the real
    // modifiers first, in this order).
    static constexpr std::uint32_t shiftKey = 42, controlKey = 29, altKey = 56;
    static constexpr std::uint32_t shiftMask = 1u << 0, controlMask = 1u << 2, altMask = 1u << 3;
    // The typing keys' evdev codes; the last one is still a key code that X clients on Xwayland can take.
    static constexpr std::uint32_t firstTypingKey = 120, typingKeys = 128;

    // The evdev code and keysym of the key a virtual key code names.
    struct Fixed {
        std::uint32_t code;
        std::uint32_t keysym;
    };
    static std::optional<Fixed> fixedKey(std::uint16_t virtualKeyCode);

    // The key that types keysym with no modifier: a fixed key's first level, else a lent typing key.
    std::optional<std::uint32_t> keyFor(std::uint32_t keysym) const;
    // Lends typing keys to those keysyms no key types yet, taking every typing key back first when too few
    // are free. True when the keymap changed; keysyms beyond the typing keys stay without a key.
    bool lend(const std::vector<std::uint32_t>& keysyms);

    // The keymap in XKB's text format, compiled by xkbcommon and written out whole, as a compositor takes
    // it; nullopt when xkbcommon cannot compile it.
    std::optional<std::string> compiled() const;
    // The source it is compiled from.
    std::string source() const;

private:
    std::vector<std::uint32_t> lent_;  // keysym of each typing key in use, from firstTypingKey
};

}  // namespace ondrava
