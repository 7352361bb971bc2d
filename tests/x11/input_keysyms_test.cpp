#include <string>

#include <gtest/gtest.h>

#include "agent_core/control/KeyMap.h"
#include "platform/x11/XTestKeysyms.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ondrava {
namespace {

TEST(XTestKeysyms, EveryKeyOfTheKeyMapHasAKeysymThatLeadsBack) {
    auto check = [](const KeyMap::Entry& e) {
        const auto sym = XTestKeysyms::keysym(e.code);
        ASSERT_TRUE(sym) << e.name;
        EXPECT_EQ(XTestKeysyms::virtualKeyCode(*sym), e.code) << e.name;
    };
    for (const auto& e : KeyMap::named) check(e);
    for (const auto& e : KeyMap::letters) check(e);
}

TEST(XTestKeysyms, KeysBehaveAsOnALinuxKeyboard) {
    struct Case {
        const char* keyName;
        const char* keysymName;
    };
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
    EXPECT_FALSE(XTestKeysyms::keysym(0xFFFF));
    EXPECT_FALSE(XTestKeysyms::virtualKeyCode(XK_Control_L));
}

TEST(XTestKeysyms, CharactersMapToTheirOwnKeysyms) {
    struct Case {
        char32_t c;
        std::uint32_t keysym;
    };
    const Case cases[] = {
        {U'a', XK_a},     {U' ', XK_space},   {U'~', XK_asciitilde}, {U'\u00E9', XK_eacute},
        {U'\u00A0', XK_nobreakspace},         {U'\u1EBF', 0x1001EBF}, {U'\u0301', 0x1000301},
        {U'\U0001F600', 0x101F600},           {U'\u007F', 0x100007F}, {U'\u0100', 0x1000100},
    };
    for (const auto& c : cases) EXPECT_EQ(XTestKeysyms::forCodePoint(c.c), c.keysym) << std::hex << static_cast<std::uint32_t>(c.c);
}

}  // namespace
}  // namespace ondrava
