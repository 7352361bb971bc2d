/*
 * Decodes UTF-16 by pairing each high surrogate with a following low one; unpaired surrogates are
 * skipped.
 */
#include "agent_core/text/Utf16.h"

namespace ondrava::Utf16 {

std::vector<char32_t> codePoints(std::u16string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
                ++i;
            }
        } else if (u < 0xDC00 || u > 0xDFFF) {
            out.push_back(u);
        }
    }
    return out;
}

}  // namespace ondrava::Utf16
