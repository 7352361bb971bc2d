/*
 * Turns "#"-prefixed hex text into an opaque colour; the first character is skipped unchecked.
 */
#include "app/annotations/HexColor.h"

#include <cstdint>

namespace ondrava {

QColor colorFromHex(std::string_view text) {
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        // Reading stops at the first non-hex character: "#12g4" reads 0x12, giving blue 0x12.
        if (digit < 0) break;
        // Only the last six digits land in the channels: "#11223344" gives red 0x22, green 0x33,
        // blue 0x44.
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    const auto channel = [&](int shift) { return static_cast<int>((value >> shift) & 0xff); };
    return QColor::fromRgb(channel(16), channel(8), channel(0));
}

}  // namespace ondrava
