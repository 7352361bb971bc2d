/*
 * Builds the text of an XKB keymap for a virtual keyboard and tracks which keysyms its spare keys
 * type. fixedKeys pairs virtual key codes with evdev codes and first-level keysyms. keyFor() looks
 * there first and then in lent_, where a keysym's index picks a typing key counted from
 * firstTypingKey. lend() grows or refills lent_, source() writes the fixed, modifier and lent keys
 * out, and compiled() runs that text through xkbcommon. Both read lent_ at the time of the call,
 * so a keymap taken before lend() returns true lacks the keys it just lent.
 */
#include "platform/wlroots/WlrKeymap.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace ondrava {
namespace {

struct Entry {
    std::uint16_t virtualKeyCode;
    WlrKeymap::Fixed key;
};

// The keys of the remote keyboard, at their usual evdev positions so that applications reading key codes
// find them where a real keyboard has them.
constexpr Entry fixedKeys[] = {
    {36, {KEY_ENTER, XKB_KEY_Return}},  {48, {KEY_TAB, XKB_KEY_Tab}},         {49, {KEY_SPACE, XKB_KEY_space}},
    {51, {KEY_BACKSPACE, XKB_KEY_BackSpace}}, {53, {KEY_ESC, XKB_KEY_Escape}}, {117, {KEY_DELETE, XKB_KEY_Delete}},
    {115, {KEY_HOME, XKB_KEY_Home}},    {119, {KEY_END, XKB_KEY_End}},        {116, {KEY_PAGEUP, XKB_KEY_Prior}},
    {121, {KEY_PAGEDOWN, XKB_KEY_Next}}, {123, {KEY_LEFT, XKB_KEY_Left}},     {124, {KEY_RIGHT, XKB_KEY_Right}},
    {125, {KEY_DOWN, XKB_KEY_Down}},    {126, {KEY_UP, XKB_KEY_Up}},          {122, {KEY_F1, XKB_KEY_F1}},
    {120, {KEY_F2, XKB_KEY_F2}},        {99, {KEY_F3, XKB_KEY_F3}},           {118, {KEY_F4, XKB_KEY_F4}},
    {96, {KEY_F5, XKB_KEY_F5}},         {97, {KEY_F6, XKB_KEY_F6}},           {98, {KEY_F7, XKB_KEY_F7}},
    {100, {KEY_F8, XKB_KEY_F8}},        {101, {KEY_F9, XKB_KEY_F9}},          {109, {KEY_F10, XKB_KEY_F10}},
    {103, {KEY_F11, XKB_KEY_F11}},      {111, {KEY_F12, XKB_KEY_F12}},
    {0, {KEY_A, XKB_KEY_a}},  {11, {KEY_B, XKB_KEY_b}}, {8, {KEY_C, XKB_KEY_c}},  {2, {KEY_D, XKB_KEY_d}},
    {14, {KEY_E, XKB_KEY_e}}, {3, {KEY_F, XKB_KEY_f}},  {5, {KEY_G, XKB_KEY_g}},  {4, {KEY_H, XKB_KEY_h}},
    {34, {KEY_I, XKB_KEY_i}}, {38, {KEY_J, XKB_KEY_j}}, {40, {KEY_K, XKB_KEY_k}}, {37, {KEY_L, XKB_KEY_l}},
    {46, {KEY_M, XKB_KEY_m}}, {45, {KEY_N, XKB_KEY_n}}, {31, {KEY_O, XKB_KEY_o}}, {35, {KEY_P, XKB_KEY_p}},
    {12, {KEY_Q, XKB_KEY_q}}, {15, {KEY_R, XKB_KEY_r}}, {1, {KEY_S, XKB_KEY_s}},  {17, {KEY_T, XKB_KEY_t}},
    {32, {KEY_U, XKB_KEY_u}}, {9, {KEY_V, XKB_KEY_v}},  {13, {KEY_W, XKB_KEY_w}}, {7, {KEY_X, XKB_KEY_x}},
    {16, {KEY_Y, XKB_KEY_y}}, {6, {KEY_Z, XKB_KEY_z}},
    {29, {KEY_0, XKB_KEY_0}}, {18, {KEY_1, XKB_KEY_1}}, {19, {KEY_2, XKB_KEY_2}}, {20, {KEY_3, XKB_KEY_3}},
    {21, {KEY_4, XKB_KEY_4}}, {23, {KEY_5, XKB_KEY_5}}, {22, {KEY_6, XKB_KEY_6}}, {26, {KEY_7, XKB_KEY_7}},
    {28, {KEY_8, XKB_KEY_8}}, {25, {KEY_9, XKB_KEY_9}},
};

constexpr WlrKeymap::Fixed modifierKeys[] = {
    {WlrKeymap::shiftKey, XKB_KEY_Shift_L},
    {WlrKeymap::controlKey, XKB_KEY_Control_L},
    {WlrKeymap::altKey, XKB_KEY_Alt_L},
};

// Keysyms go into the symbols section as hexadecimal numbers, which XKB accepts in place of keysym
// names; 16 bytes hold "0x", eight digits and the terminator.
std::string hex(std::uint32_t v) {
    char out[16];
    std::snprintf(out, sizeof out, "0x%x", v);
    return out;
}

// XKB key names are free; these carry the evdev code.
std::string keyName(std::uint32_t code) { return "<K" + std::to_string(code) + ">"; }

}  // namespace

// A linear search of the fixed table: the first row with the code wins, and a code not in the
// table gives nullopt.
std::optional<WlrKeymap::Fixed> WlrKeymap::fixedKey(std::uint16_t virtualKeyCode) {
    for (const Entry& e : fixedKeys) {
        if (e.virtualKeyCode == virtualKeyCode) return e.key;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> WlrKeymap::keyFor(std::uint32_t keysym) const {
    // Only the keysyms listed in the table match, and those are the unshifted ones. An uppercase
    // letter is not found here, so it falls through to the typing keys.
    for (const Entry& e : fixedKeys) {
        if (e.key.keysym == keysym) return e.key.code;
    }
    const auto lent = std::find(lent_.begin(), lent_.end(), keysym);
    // The position in lent_ gives the key: the third keysym lent, at index 2, is evdev code 122.
    if (lent != lent_.end()) return firstTypingKey + static_cast<std::uint32_t>(lent - lent_.begin());
    return std::nullopt;
}

bool WlrKeymap::lend(const std::vector<std::uint32_t>& keysyms) {
    // Collects the keysyms of this call that no key types yet, leaving out NoSymbol and keeping
    // each repeat once. It reads lent_ at the moment it runs.
    const auto missing = [&] {
        std::vector<std::uint32_t> out;
        for (std::uint32_t s : keysyms) {
            if (s != XKB_KEY_NoSymbol && !keyFor(s) && std::find(out.begin(), out.end(), s) == out.end()) {
                out.push_back(s);
            }
        }
        return out;
    };
    auto wanted = missing();
    if (wanted.empty()) return false;
    // When too few typing keys are free, all of them are taken back and the list is worked out
    // again, so keysyms of this call that were lent before count as missing and are placed anew.
    // With 120 lent and 10 wanted, 130 exceeds 128 and lent_ starts over.
    if (lent_.size() + wanted.size() > typingKeys) {
        lent_.clear();
        wanted = missing();
        // With more than 128 distinct keysyms in one call, those past the 128th stay without a
        // key.
        if (wanted.size() > typingKeys) wanted.resize(typingKeys);
    }
    lent_.insert(lent_.end(), wanted.begin(), wanted.end());
    return true;
}

std::string WlrKeymap::source() const {
    // The last typing key, evdev 247, becomes XKB code 255, the top of this range.
    std::string keycodes = "xkb_keycodes \"ondrava\" {\n minimum = 8;\n maximum = 255;\n";
    std::string symbols = "xkb_symbols \"ondrava\" {\n";
    const auto add = [&](std::uint32_t code, const std::string& levels) {
        // XKB key codes are evdev codes plus 8, so KEY_ENTER's entry gets the name <K28> and the
        // code 36.
        keycodes += " " + keyName(code) + " = " + std::to_string(code + 8) + ";\n";
        symbols += " key " + keyName(code) + " { [ " + levels + " ] };\n";
    };
    for (const Entry& e : fixedKeys) {
        // A keysym with a distinct uppercase form gets two levels, for example a then A, so that
        // Shift with the letter key types the capital. Digits and named keys keep one level.
        const std::uint32_t upper = xkb_keysym_to_upper(e.key.keysym);
        add(e.key.code, upper != e.key.keysym ? hex(e.key.keysym) + ", " + hex(upper) : hex(e.key.keysym));
    }
    for (const Fixed& m : modifierKeys) add(m.code, hex(m.keysym));
    // Lent keys have a single level; keyFor() hands them out to be pressed without modifiers.
    for (std::size_t i = 0; i < lent_.size(); ++i) add(firstTypingKey + static_cast<std::uint32_t>(i), hex(lent_[i]));
    symbols += " modifier_map Shift { " + keyName(shiftKey) + " };\n";
    symbols += " modifier_map Control { " + keyName(controlKey) + " };\n";
    symbols += " modifier_map Mod1 { " + keyName(altKey) + " };\n";
    // Types and compat come from the stock "complete" sets, which provide the two-level key type
    // and the modifier key behaviour that the symbols section relies on.
    return "xkb_keymap {\n" + keycodes + "};\n" +
           "xkb_types \"ondrava\" { include \"complete\" };\n"
           "xkb_compat \"ondrava\" { include \"complete\" };\n" +
           symbols + "};\n};\n";
}

std::optional<std::string> WlrKeymap::compiled() const {
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                             &xkb_context_unref);
    if (!context) return std::nullopt;
    const std::string text = source();
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap) return std::nullopt;
    // The string comes from xkbcommon's allocator and is freed with std::free once it has been
    // copied into the result. Writing the compiled keymap back out gives a self-contained text
    // with the includes resolved.
    const std::unique_ptr<char, decltype(&std::free)> out(
        xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
    if (!out) return std::nullopt;
    return std::string(out.get());
}

}  // namespace ondrava
