// Colours written as "#" and hexadecimal digits, as annotations carry them. Pure; any thread.
#pragma once

#include <string_view>

#include <QColor>

namespace ondrava {

// Skips the first character, reads the hexadecimal digits that follow (0 when there are none) and takes
// red, green and blue from bits 16-23, 8-15 and 0-7; alpha 1.
QColor colorFromHex(std::string_view text);

}  // namespace ondrava
