/*
 * Decodes one UTF-8 sequence at a time; isValid walks a string with decode, stepping over ASCII
 * bytes directly.
 */
#include "agent_core/text/Utf8.h"

namespace ondrava::Utf8 {

std::optional<char32_t> decode(std::string_view s, std::size_t& pos) {
    if (pos >= s.size()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[pos]);
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        ++pos;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        // Continuation bytes (0x80 to 0xBF) and 0xF8 to 0xFF cannot start a sequence.
        return std::nullopt;
    }
    // The last continuation byte would lie at pos + extra, so a sequence cut short by the end
    // fails.
    if (pos + static_cast<std::size_t>(extra) >= s.size()) return std::nullopt;
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 for U+0000, as well as surrogates and values beyond
    // U+10FFFF; pos moves only after these checks.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    pos += static_cast<std::size_t>(extra) + 1;
    return cp;
}

bool isValid(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        // ASCII runs are the common case in protocol text.
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (!decode(s, pos)) return false;
    }
    return true;
}

}  // namespace ondrava::Utf8
