// X keysyms for the injector's virtual key codes and for typed characters; constant tables, any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace ondrava::XTestKeysyms {

// The keysym of the key a virtual key code names: lower-case letters and digits, Return, the arrows...
std::optional<std::uint32_t> keysym(std::uint16_t virtualKeyCode);
// The inverse: the virtual key code whose key carries this keysym.
std::optional<std::uint16_t> virtualKeyCode(std::uint32_t keysym);
// The keysym that types exactly this code point: Latin-1 keysyms are the code point itself, every other
// character is 0x1000000 plus its code point.
std::uint32_t forCodePoint(char32_t codePoint);

}  // namespace ondrava::XTestKeysyms
