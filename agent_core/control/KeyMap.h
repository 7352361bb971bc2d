// Key names of the remote keyboard to virtual key codes (ANSI key positions); constant tables, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ondrava::KeyMap {

struct Entry {
    std::string_view name;
    std::uint16_t code;
};

// Named keys, matched by the whole name, exactly and case-sensitively.
inline constexpr Entry named[] = {
    {"Enter", 36},     {"Tab", 48},        {"Space", 49},      {"Backspace", 51}, {"Escape", 53},
    {"Delete", 117},   {"Home", 115},      {"End", 119},       {"PageUp", 116},   {"PageDown", 121},
    {"ArrowLeft", 123}, {"ArrowRight", 124}, {"ArrowDown", 125}, {"ArrowUp", 126}, {"F1", 122},
    {"F2", 120},       {"F3", 99},         {"F4", 118},        {"F5", 96},        {"F6", 97},
    {"F7", 98},        {"F8", 100},        {"F9", 101},        {"F10", 109},      {"F11", 103},
    {"F12", 111},
};

// Letters and digits, looked up by one lower-case character.
inline constexpr Entry letters[] = {
    {"a", 0},  {"b", 11}, {"c", 8},  {"d", 2},  {"e", 14}, {"f", 3},  {"g", 5},  {"h", 4},  {"i", 34},
    {"j", 38}, {"k", 40}, {"l", 37}, {"m", 46}, {"n", 45}, {"o", 31}, {"p", 35}, {"q", 12}, {"r", 15},
    {"s", 1},  {"t", 17}, {"u", 32}, {"v", 9},  {"w", 13}, {"x", 7},  {"y", 16}, {"z", 6},  {"0", 29},
    {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25},
};

// The virtual key code for a key name: a named key, or one letter or digit in either case.
std::optional<std::uint16_t> code(std::string_view name);

// True when the name is exactly one user-perceived character and code() knows it.
bool isCharacterKey(std::string_view name);

}  // namespace ondrava::KeyMap
