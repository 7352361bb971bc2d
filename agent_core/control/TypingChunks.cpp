/*
 * Converts UTF-8 text into UTF-16 chunks for typing. Each grapheme from Unicode::graphemes is
 * encoded by appendUtf16 and added whole to the current chunk. That chunk is flushed first
 * whenever adding the grapheme would push it past maxUnits.
 */
#include "agent_core/control/TypingChunks.h"

#include "agent_core/text/Unicode.h"
#include "agent_core/text/Utf8.h"

namespace ondrava {
namespace {

void appendUtf16(std::u16string& out, std::string_view character) {
    std::size_t pos = 0;
    while (pos < character.size()) {
        auto cp = Utf8::decode(character, pos);
        // An undecodable byte is skipped on its own and typed as U+FFFD, so malformed input still
        // advances one byte at a time.
        if (!cp) {
            ++pos;
            cp = 0xFFFD;
        }
        // Code points above U+FFFF become a surrogate pair: U+1F600 gives v = 0xF600, high unit
        // 0xD83D and low unit 0xDE00.
        if (*cp > 0xFFFF) {
            const char32_t v = *cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(*cp));
        }
    }
}

}  // namespace

std::vector<std::u16string> typingChunks(std::string_view text, std::size_t maxUnits) {
    std::vector<std::u16string> chunks;
    std::u16string current;
    std::u16string units;
    for (std::string_view character : Unicode::graphemes(text)) {
        units.clear();
        appendUtf16(units, character);
        // The non-empty check lets a grapheme longer than maxUnits start its own chunk; with
        // maxUnits 0, every grapheme lands alone.
        if (!current.empty() && current.size() + units.size() > maxUnits) {
            chunks.push_back(std::move(current));
            current.clear();
        }
        current += units;
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    return chunks;
}

}  // namespace ondrava
