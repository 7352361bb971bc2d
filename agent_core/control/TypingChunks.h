// Typed text cut into pieces short enough for one keyboard event each; a pure function, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ondrava {

// The UTF-8 text as chunks of UTF-16 code units, each at most maxUnits long unless it holds a single
// user-perceived character that is longer on its own: a character is never split across chunks.
std::vector<std::u16string> typingChunks(std::string_view text, std::size_t maxUnits);

}  // namespace ondrava
