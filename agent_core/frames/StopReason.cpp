/*
 * Normalises an optional stop reason into a short lower-case token, falling back to "operator"
 * when it is absent or malformed. It also maps known tokens to Vietnamese phrases for display.
 */
#include "agent_core/frames/StopReason.h"

#include <algorithm>

#include "agent_core/text/Ascii.h"
#include "agent_core/text/Unicode.h"

namespace ondrava::StopReason {

std::string normalize(std::optional<std::string_view> reason) {
    if (!reason) return "operator";
    // Anything outside ASCII letters and "_" is refused below, so ASCII lower-casing is enough.
    const std::string word = Ascii::lower(Unicode::trimSpaceSeparators(*reason));
    const bool clean = std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
    // "  No_Viewer " trims and lowers to "no_viewer", while "no-viewer" fails on '-' and becomes
    // "operator".
    if (word.empty() || word.size() > 40 || !clean) return "operator";
    return word;
}

std::string describe(std::string_view reason) {
    if (reason == "operator") return "nhân viên hỗ trợ đã dừng xem";
    if (reason == "no_viewer") return "không còn ai đang xem";
    if (reason == "customer") return "anh/chị đã bấm Dừng";
    if (reason == "session_end" || reason == "session_ended") return "phiên hỗ trợ đã kết thúc";
    if (reason == "disconnected") return "mất kết nối tới máy chủ";
    // Unknown tokens fall through as their own words, with underscores made spaces: "screen_lock"
    // gives "screen lock".
    std::string words(reason);
    std::replace(words.begin(), words.end(), '_', ' ');
    return words;
}

}  // namespace ondrava::StopReason
