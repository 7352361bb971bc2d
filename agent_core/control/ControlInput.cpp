/*
 * Turns one controlInput JSON message into a single validated action. The "action" member is read
 * first. Key and text actions need no position, while every pointer action needs both coordinates
 * and is dropped without them. Helpers cap coordinates at 1, truncate and bound wheel deltas, and
 * filter typed text one grapheme cluster at a time.
 */
#include "agent_core/control/ControlInput.h"

#include <algorithm>
#include <cmath>

#include "agent_core/control/KeyMap.h"
#include "agent_core/text/Unicode.h"
#include "agent_core/text/Utf8.h"

namespace ondrava {
namespace {

struct Position {
    double x, y;
};

// Negative (or NaN) coordinates mean the staff member's pointer is off the display: no position at all,
// rather than a press pinned to the edge.
std::optional<Position> position(const JsonObject& m) {
    const auto x = m.number("x");
    const auto y = m.number("y");
    // Values above 1 are capped rather than refused, e.g. (1.4, 0.5) becomes (1, 0.5).
    if (!x || !y || !(*x >= 0) || !(*y >= 0)) return std::nullopt;
    return Position{std::min(*x, 1.0), std::min(*y, 1.0)};
}

// Truncates toward zero, so 0.9 gives no wheel action at all, while -37.5 becomes -10.
std::optional<int> wheelDelta(const JsonObject& m) {
    const auto delta = m.number("delta");
    if (!delta || std::isnan(*delta)) return std::nullopt;
    const double whole = std::trunc(*delta);
    if (whole == 0) return std::nullopt;
    const double limit = ControlInput::maxWheelDelta;
    return static_cast<int>(std::clamp(whole, -limit, limit));
}

// An undecodable start maps to U+FFFD, which is neither a line break nor a control character, so
// such a cluster is kept.
char32_t firstCodePoint(std::string_view character) {
    std::size_t pos = 0;
    return Utf8::decode(character, pos).value_or(0xFFFD);
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// A cluster starting with a line break is dropped even when marks follow, but a C0 control only
// when it is the cluster's sole code point.
bool isDroppedCharacter(std::string_view character) {
    const char32_t first = firstCodePoint(character);
    if (isLineBreak(first)) return true;
    std::size_t pos = 0;
    Utf8::decode(character, pos);
    return first < 0x20 && pos == character.size();
}

// Missing or non-string text reads as empty and yields absent; counting stops at 200 kept
// clusters, so longer text is cut short rather than refused.
std::optional<std::string> typedText(const JsonObject& m) {
    const std::string raw = m.string("text").value_or(std::string());
    std::string kept;
    std::size_t count = 0;
    for (std::string_view character : Unicode::graphemes(raw)) {
        if (isDroppedCharacter(character)) continue;
        kept.append(character);
        if (++count == ControlInput::maxTextCharacters) break;
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

bool flag(const JsonObject& m, std::string_view key) { return m.boolean(key).value_or(false); }

}  // namespace

std::string_view rawValue(ControlInput::Button button) {
    return button == ControlInput::Button::right ? "right" : "left";
}

std::optional<ControlInput> ControlInput::from(const JsonObject& message) {
    const auto pos = position(message);
    // Anything but exactly "right", including no button member, means left.
    const Button button = message.string("button") == "right" ? Button::right : Button::left;
    const auto action = message.string("action");
    if (!action) return std::nullopt;

    // Key and text are handled before the position check, so they are accepted whatever x and y
    // hold.
    if (*action == "key") {
        auto name = message.string("key");
        if (!name || !KeyMap::code(*name)) return std::nullopt;
        const bool ctrl = flag(message, "ctrl");
        const bool alt = flag(message, "alt");
        // Ctrl and Alt together refuse the whole key rather than dropping one modifier.
        if (ctrl && alt) return std::nullopt;
        return ControlInput{Key{std::move(*name), ctrl, flag(message, "shift"), alt}};
    }
    if (*action == "text") {
        auto text = typedText(message);
        if (!text) return std::nullopt;
        return ControlInput{Text{std::move(*text)}};
    }
    // An unknown action with a valid position still falls through to absent below.
    if (!pos) return std::nullopt;
    const auto [x, y] = *pos;
    if (*action == "move") return ControlInput{Move{x, y}};
    if (*action == "down") return ControlInput{Down{x, y, button}};
    if (*action == "up") return ControlInput{Up{x, y, button}};
    if (*action == "click") return ControlInput{Click{x, y, button}};
    if (*action == "dblclick") return ControlInput{DoubleClick{x, y, button}};
    if (*action == "wheel") {
        const auto delta = wheelDelta(message);
        if (!delta) return std::nullopt;
        return ControlInput{Wheel{x, y, *delta}};
    }
    return std::nullopt;
}

}  // namespace ondrava
