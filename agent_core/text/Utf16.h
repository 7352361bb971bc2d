// UTF-16 decoding; pure functions, safe on any thread.
#pragma once

#include <string_view>
#include <vector>

namespace ondrava::Utf16 {

// The code points of text; a surrogate without its partner is left out.
std::vector<char32_t> codePoints(std::u16string_view text);

}  // namespace ondrava::Utf16
