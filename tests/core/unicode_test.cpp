/*
 * Pins down the text helpers the agent relies on. Unicode counts grapheme clusters and UTF-16
 * units, takes a prefix by cluster count or within a byte bound without splitting a cluster, and
 * trims two kinds of white space. Utf8 validates bytes strictly, and Utf16 turns code units into
 * code points. Invalid bytes are expected to count as one unit each rather than to fail, so
 * malformed input still yields a length and a prefix.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_core/text/Unicode.h"
#include "agent_core/text/Utf16.h"
#include "agent_core/text/Utf8.h"

namespace ondrava {
namespace {

TEST(UnicodeTest, GraphemeClusters) {
    const struct {
        std::string text;
        std::size_t clusters;
        std::size_t utf16;
    } cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"Tiếng Việt", 10, 10},
        {"e\u0301", 1, 2},                   // combining acute
        {"👍🏽", 1, 4},                        // emoji with skin tone
        {"🇻🇳", 1, 4},                        // flag
        {"\r\n", 1, 2},
        {"a\xff" "b", 3, 3},                 // invalid byte counts as one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Unicode::graphemeCount(c.text), c.clusters) << c.text;
        // The UTF-16 length counts code units. The skin-tone emoji and the flag are each two
        // supplementary code points, so each is four units for one cluster.
        EXPECT_EQ(Unicode::utf16Length(c.text), c.utf16) << c.text;
    }
    // graphemePrefix counts clusters, not code points. Two clusters here are four code points, and
    // a count past the end returns the whole text.
    EXPECT_EQ(Unicode::graphemePrefix("e\u0301e\u0301x", 2), "e\u0301e\u0301");
    EXPECT_EQ(Unicode::graphemePrefix("ab", 0), "");
    EXPECT_EQ(Unicode::graphemePrefix("ab", 5), "ab");
}

TEST(UnicodeTest, PrefixWithinABytesBound) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one cluster of 18 bytes
    const std::string manyMarks = "e" + [] {
        std::string marks;
        for (int i = 0; i < 100; ++i) marks += "\u0301";
        return marks;
    }();  // one cluster of 201 bytes
    // The expected prefixes follow a byte count. The family is 4+3+4+3+4 = 18 bytes, so "ab" plus
    // the family needs 20, and a bound of 19 keeps only "ab". A flag is two 4-byte indicators, so
    // 12 bytes hold one flag but not half of the next.
    const struct {
        std::string text;
        std::size_t maxBytes;
        std::string kept;
    } cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdef", 4, "abcd"},
        {"abcdef", 0, ""},
        {"Vi\u1EC7t", 4, "Vi"},                      // ệ takes three bytes: not split
        {"Vie\u0323\u0302t", 5, "Vi"},              // e with two combining marks stays whole
        {"ab" + family + "c", 19, "ab"},
        {"ab" + family + "c", 20, "ab" + family},
        {"\U0001F1FB\U0001F1F3\U0001F1FB\U0001F1F3", 12, "\U0001F1FB\U0001F1F3"},  // flags stay paired
        {manyMarks + "x", 10, "e\u0301\u0301\u0301\u0301"},  // a cluster longer than the bound: whole code points
        {"\U0001F600", 3, ""},
        {"a\xff\xfe" "b", 2, "a\xff"},              // invalid bytes count one each
    };
    // When the first cluster alone is over the bound, whole code points are kept instead. For the
    // 201-byte cluster with a bound of 10, "e" plus four two-byte marks is 9 bytes and a fifth
    // mark would make 11. A single 4-byte emoji under a bound of 3 leaves nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(Unicode::prefixWithinBytes(c.text, c.maxBytes), c.kept) << c.text << " / " << c.maxBytes;
    }
}

TEST(UnicodeTest, Trimming) {
    // trimWhitespace removes line breaks, tabs, no-break space and the line separator at both
    // ends, but keeps the inner space.
    EXPECT_EQ(Unicode::trimWhitespace("\u00a0\n\t x y \u2028\r\n"), "x y");
    EXPECT_EQ(Unicode::trimWhitespace(" \n "), "");
    // trimSpaceSeparators drops tabs and the ideographic and no-break spaces, but leaves a
    // trailing newline in place, as the next case shows.
    EXPECT_EQ(Unicode::trimSpaceSeparators("\t\u3000 a b\u00a0"), "a b");
    EXPECT_EQ(Unicode::trimSpaceSeparators(" a\n"), "a\n");
}

TEST(Utf8Test, Validation) {
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"plain", true},       {"é😀", true},        {"\xc3", false},        {"\xc0\xaf", false},  // overlong
        {"\xed\xa0\x80", false},  // surrogate
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\x80", false},
    };
    // Besides the commented cases, a truncated two-byte sequence and a lone continuation byte must
    // both be rejected.
    for (const auto& c : cases) EXPECT_EQ(Utf8::isValid(c.bytes), c.valid);
}

}  // namespace
}  // namespace ondrava

namespace ondrava {
namespace {

// Lone surrogates are dropped with no replacement: a high one at the end, a low one at the start,
// and a high one followed by an ordinary unit, where that following unit is still kept.
TEST(Utf16, CodePointsJoinSurrogatePairsAndLeaveLoneSurrogatesOut) {
    const struct {
        std::u16string text;
        std::vector<char32_t> expected;
    } cases[] = {
        {u"Việt", {U'V', U'i', U'ệ', U't'}},
        {u"a👋b", {U'a', U'👋', U'b'}},
        {std::u16string{u'a', char16_t(0xD83D)}, {U'a'}},
        {std::u16string{char16_t(0xDC4B), u'b'}, {U'b'}},
        {std::u16string{char16_t(0xD83D), u'x'}, {U'x'}},
        {u"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf16::codePoints(c.text), c.expected);
}

}  // namespace
}  // namespace ondrava
