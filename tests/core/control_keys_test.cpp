/*
 * Checks KeyMap's lookup from key names to fixed numeric codes, the tables behind it, and how
 * KeyModifiers rearranges a Windows-style ctrl, shift and alt set for a given key.
 */
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "agent_core/control/KeyMap.h"
#include "agent_core/control/KeyModifiers.h"

namespace ondrava {
namespace {

TEST(KeyMapCode, NamedAndCharacterKeys) {
    struct Case {
        const char* name;
        std::optional<std::uint16_t> code;
    };
    // Named keys must match exactly, while one letter matches in either case because it is
    // lower-cased first; that is why the Kelvin sign finds the k code, and why a character that
    // lower-cases to more than one code point, or to no letter or digit, gets nothing.
    const Case cases[] = {
        {"Enter", 36}, {"Tab", 48}, {"Space", 49}, {"Backspace", 51}, {"Delete", 117}, {"Escape", 53},
        {"ArrowUp", 126}, {"F5", 96}, {"F12", 111}, {"a", 0}, {"A", 0}, {"c", 8}, {"C", 8}, {"z", 6},
        {"0", 29}, {"9", 25},
        {"\xE2\x84\xAA", 40},  // the Kelvin sign lower-cases to k
        {"enter", std::nullopt}, {"ENTER", std::nullopt}, {"f5", std::nullopt}, {"F13", std::nullopt},
        {" ", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt}, {"ab", std::nullopt},
        {"\xC3\xA9", std::nullopt},        // é
        {"a\xCC\x81", std::nullopt},       // a with a combining acute: one character, not a letter key
        {"\xC4\xB0", std::nullopt},        // capital I with dot lower-cases to i and a combining dot
    };
    for (const auto& c : cases) EXPECT_EQ(KeyMap::code(c.name), c.code) << c.name;
}

TEST(KeyMapCode, TablesHoldDistinctCodes) {
    std::set<std::uint16_t> codes;
    for (const auto& e : KeyMap::named) codes.insert(e.code);
    for (const auto& e : KeyMap::letters) codes.insert(e.code);
    // 26 named and 36 letter-and-digit entries make 62, so a set of 62 codes shows that no code is
    // shared within or across the tables.
    EXPECT_EQ(std::size(KeyMap::named), 26u);
    EXPECT_EQ(std::size(KeyMap::letters), 36u);
    EXPECT_EQ(codes.size(), 62u);
}

TEST(KeyMapCharacterKey, OnlyOneLetterOrDigit) {
    for (const char* yes : {"a", "Z", "5"}) EXPECT_TRUE(KeyMap::isCharacterKey(yes)) << yes;
    for (const char* no : {"Tab", "F5", "ArrowLeft", "-", "", "aa"}) EXPECT_FALSE(KeyMap::isCharacterKey(no)) << no;
}

TEST(KeyModifiersForWindowsKey, ControlOnCharactersBecomesCommand) {
    struct Case {
        const char* key;
        bool ctrl, shift, alt;
        KeyModifiers expected;
    };
    // Ctrl goes to the first field on one-letter or digit keys and to the second on other keys;
    // alt goes to the third field and shift to the fourth.
    const Case cases[] = {
        {"c", true, false, false, {true, false, false, false}},
        {"C", true, true, false, {true, false, false, true}},
        {"7", true, false, false, {true, false, false, false}},
        {"Tab", true, false, false, {false, true, false, false}},
        {"ArrowLeft", true, true, false, {false, true, false, true}},
        {"F5", false, true, true, {false, false, true, true}},
        {"c", false, false, false, {false, false, false, false}},
        {"c", false, false, true, {false, false, true, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyModifiers::forWindowsKey(c.key, c.ctrl, c.shift, c.alt), c.expected) << c.key;
    }
}

}  // namespace
}  // namespace ondrava
