// Text from outside (the server, the staff member, a link) made inert before it is shown or logged, so that
// it cannot break the fixed wording around it: no line of its own, no reordering of what follows. Pure
// functions, safe on any thread; linear in the text's length.
#pragma once

#include <string>
#include <string_view>

namespace ondrava::InertText {

// For one-line places (names, labels, option titles, command names, log lines): line breaks, tabs and every
// other control character become a space; bidirectional controls are removed.
std::string oneLine(std::string_view text);

// For a question's body: each line break (CR LF, CR, LF, VT, FF, NEL, U+2028, U+2029) becomes one "\n" and
// a tab a space; every other control character and the bidirectional controls are removed.
std::string body(std::string_view text);

// Bidirectional embeddings, overrides and isolates (U+202A–U+202E, U+2066–U+2069) and the marks U+200E,
// U+200F and U+061C: they reorder the text around them, so none reaches the screen or the log.
bool isBidiControl(char32_t c);

}  // namespace ondrava::InertText
