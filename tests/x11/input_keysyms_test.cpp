/*
 * Checks the XTest keysym table against the agent's KeyMap, using only Xlib's keysym names and no
 * X server. Every code the KeyMap gives, named keys and letters alike, has exactly one entry, and
 * no two entries share a keysym. Named keys resolve to the keysym a Linux keyboard sends for them.
 * Characters map to keysyms taken straight from their code points.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "agent_core/control/KeyMap.h"
#include "platform/x11/XTestKeysyms.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ondrava {
namespace {

// Both directions are checked: each KeyMap code resolves in the table, and each table entry is a
// KeyMap code whose keysym Xlib can name.
TEST(XTestKeysyms, TheTableAndTheKeyMapHoldTheSameKeysOneToOne) {
    std::set<std::uint16_t> keyMapCodes;
    for (const auto& e : KeyMap::named) keyMapCodes.insert(e.code);
    for (const auto& e : KeyMap::letters) keyMapCodes.insert(e.code);
    for (std::uint16_t code : keyMapCodes) EXPECT_TRUE(XTestKeysyms::keysym(code)) << code;

    std::set<std::uint16_t> tableCodes;
    std::set<std::uint32_t> tableKeysyms;
    for (const auto& e : XTestKeysyms::table) {
        EXPECT_TRUE(keyMapCodes.contains(e.virtualKeyCode)) << e.virtualKeyCode;
        EXPECT_NE(XKeysymToString(e.keysym), nullptr) << e.virtualKeyCode;
        tableCodes.insert(e.virtualKeyCode);
        tableKeysyms.insert(e.keysym);
    }
    // Equal code sets together with as many distinct keysyms as entries make the mapping one to
    // one.
    EXPECT_EQ(tableCodes, keyMapCodes);
    // A keysym set as large as the table means no two entries share a keysym, so two different
    // keys never post the same X key.
    EXPECT_EQ(tableKeysyms.size(), std::size(XTestKeysyms::table));
    // A code outside the KeyMap gives no keysym at all, not a fallback.
    EXPECT_FALSE(XTestKeysyms::keysym(0xFFFF));
}

TEST(XTestKeysyms, KeysBehaveAsOnALinuxKeyboard) {
    struct Case {
        const char* keyName;
        const char* keysymName;
    };
    // X names several keys differently: Enter is Return, PageUp is Prior and PageDown is Next. "C"
    // and "c" both give the lowercase keysym, so the case of a letter key is left to modifiers.
    const Case cases[] = {
        {"Enter", "Return"},     {"Tab", "Tab"},       {"Space", "space"},     {"Backspace", "BackSpace"},
        {"Delete", "Delete"},    {"Escape", "Escape"}, {"PageUp", "Prior"},    {"PageDown", "Next"},
        {"ArrowLeft", "Left"},   {"ArrowUp", "Up"},    {"F5", "F5"},           {"F12", "F12"},
        {"Home", "Home"},        {"End", "End"},       {"c", "c"},             {"C", "c"},
        {"0", "0"},              {"9", "9"},
    };
    for (const auto& c : cases) {
        const auto code = KeyMap::code(c.keyName);
        ASSERT_TRUE(code) << c.keyName;
        const auto sym = XTestKeysyms::keysym(*code);
        ASSERT_TRUE(sym) << c.keyName;
        const char* name = XKeysymToString(*sym);
        ASSERT_NE(name, nullptr) << c.keyName;
        EXPECT_STREQ(name, c.keysymName) << c.keyName;
    }
}

TEST(XTestKeysyms, CharactersMapToTheirOwnKeysyms) {
    struct Case {
        char32_t c;
        std::uint32_t keysym;
    };
    // Latin-1 characters keep their own keysyms, such as é as XK_eacute. Other code points take
    // 0x1000000 plus the code point, so U+1EBF gives 0x1001EBF. U+007F, though below 0x100, also
    // takes the offset form.
    const Case cases[] = {
        {U'a', XK_a},     {U' ', XK_space},   {U'~', XK_asciitilde}, {U'\u00E9', XK_eacute},
        {U'\u00A0', XK_nobreakspace},         {U'\u1EBF', 0x1001EBF}, {U'\u0301', 0x1000301},
        {U'\U0001F600', 0x101F600},           {U'\u007F', 0x100007F}, {U'\u0100', 0x1000100},
    };
    for (const auto& c : cases) EXPECT_EQ(XTestKeysyms::forCodePoint(c.c), c.keysym) << std::hex << static_cast<std::uint32_t>(c.c);
}

}  // namespace
}  // namespace ondrava
