// UTF-8 validation and decoding; pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ondrava::Utf8 {

bool isValid(std::string_view bytes);

// Decodes the code point starting at bytes[pos]; advances pos. Absent (pos unchanged) on invalid input.
std::optional<char32_t> decode(std::string_view bytes, std::size_t& pos);

}  // namespace ondrava::Utf8
