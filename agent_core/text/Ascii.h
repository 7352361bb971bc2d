// ASCII-only case folding for protocol words (schemes, hosts, reasons); pure, safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace ondrava::Ascii {

// text with A-Z lower-cased and every other byte unchanged.
inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace ondrava::Ascii
