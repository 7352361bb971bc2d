/*
 * Turns the injector's virtual key codes into X keysyms through a fixed table that is searched
 * linearly, and turns a Unicode code point into the keysym that types it.
 */
#include "platform/x11/XTestKeysyms.h"

#include <X11/keysym.h>

namespace ondrava::XTestKeysyms {

// The array length is fixed by tableSize in the header. Each virtual key code in the list appears
// once, so the first match found by keysym() is the only one.
const Entry table[tableSize] = {
    {36, XK_Return},   {48, XK_Tab},       {49, XK_space},    {51, XK_BackSpace}, {53, XK_Escape},
    {117, XK_Delete},  {115, XK_Home},     {119, XK_End},     {116, XK_Prior},    {121, XK_Next},
    {123, XK_Left},    {124, XK_Right},    {125, XK_Down},    {126, XK_Up},       {122, XK_F1},
    {120, XK_F2},      {99, XK_F3},        {118, XK_F4},      {96, XK_F5},        {97, XK_F6},
    {98, XK_F7},       {100, XK_F8},       {101, XK_F9},      {109, XK_F10},      {103, XK_F11},
    {111, XK_F12},
    {0, XK_a},  {11, XK_b}, {8, XK_c},  {2, XK_d},  {14, XK_e}, {3, XK_f},  {5, XK_g},  {4, XK_h},  {34, XK_i},
    {38, XK_j}, {40, XK_k}, {37, XK_l}, {46, XK_m}, {45, XK_n}, {31, XK_o}, {35, XK_p}, {12, XK_q}, {15, XK_r},
    {1, XK_s},  {17, XK_t}, {32, XK_u}, {9, XK_v},  {13, XK_w}, {7, XK_x},  {16, XK_y}, {6, XK_z},
    {29, XK_0}, {18, XK_1}, {19, XK_2}, {20, XK_3}, {21, XK_4}, {23, XK_5}, {22, XK_6}, {26, XK_7},
    {28, XK_8}, {25, XK_9},
};

// This is a linear search over all entries, and any code not listed gives no keysym.
std::optional<std::uint32_t> keysym(std::uint16_t virtualKeyCode) {
    for (const Entry& e : table) {
        if (e.virtualKeyCode == virtualKeyCode) return e.keysym;
    }
    return std::nullopt;
}

std::uint32_t forCodePoint(char32_t c) {
    // Printable ASCII and the upper Latin-1 range are their own keysyms. Control characters
    // (0x00–0x1F, 0x7F–0x9F) and everything above 0xFF take the Unicode form: 0xE9 stays 0xE9,
    // while U+20AC becomes 0x10020AC.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x1000000 + static_cast<std::uint32_t>(c);
}

}  // namespace ondrava::XTestKeysyms
