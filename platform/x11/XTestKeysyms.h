// X keysyms for the injector's virtual key codes and for typed characters; constant tables, any thread.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>

#include "agent_core/control/KeyMap.h"

namespace ondrava::XTestKeysyms {

struct Entry {
    std::uint16_t virtualKeyCode;
    std::uint32_t keysym;
};

// One entry per key of the key map: lower-case letters and digits, Return, the arrows, the function keys...
inline constexpr std::size_t tableSize = std::size(KeyMap::named) + std::size(KeyMap::letters);
extern const Entry table[tableSize];

// The keysym of the key a virtual key code names.
std::optional<std::uint32_t> keysym(std::uint16_t virtualKeyCode);
// The keysym that types exactly this code point: Latin-1 keysyms are the code point itself, every other
// character is 0x1000000 plus its code point.
std::uint32_t forCodePoint(char32_t codePoint);

}  // namespace ondrava::XTestKeysyms
