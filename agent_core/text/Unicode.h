// Unicode text helpers over ICU: user-perceived characters (UAX #29 grapheme clusters) and whitespace
// classes, on UTF-8 strings. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ondrava::Unicode {

// The grapheme clusters of text, as views into it, in order.
std::vector<std::string_view> graphemes(std::string_view text);
std::size_t graphemeCount(std::string_view text);
// The first n grapheme clusters of text (all of it when shorter).
std::string_view graphemePrefix(std::string_view text, std::size_t n);

// The longest prefix of text made of whole grapheme clusters and at most maxBytes long; when even the first
// cluster is longer, the longest prefix of whole code points (an invalid byte counts as one). Reads only a
// few bytes past maxBytes, so cutting a huge text costs as much as cutting a short one.
std::string_view prefixWithinBytes(std::string_view text, std::size_t maxBytes);
// prefixWithinBytes followed by "…" when it left something out: outside text cut before it is laid out.
std::string cutWithin(std::string_view text, std::size_t maxBytes);

// Unicode White_Space: spaces, tabs, line breaks, no-break spaces and the like.
bool isWhitespace(char32_t c);
// Space separators (general category Zs) and the tab: horizontal space, no line breaks.
bool isSpaceSeparator(char32_t c);

// text without White_Space code points at both ends.
std::string_view trimWhitespace(std::string_view text);
// text without space separators (and tabs) at both ends; line breaks stay.
std::string_view trimSpaceSeparators(std::string_view text);

// Length in UTF-16 code units.
std::size_t utf16Length(std::string_view text);

}  // namespace ondrava::Unicode
