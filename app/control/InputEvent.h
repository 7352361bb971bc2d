// The system input events the injector posts, in the desktop's event vocabulary (event kinds, virtual key
// codes, modifier flag masks, click state, scroll lines); plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "agent_core/control/DisplayRect.h"

namespace ondrava {

enum class MouseEventKind : std::uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
};

// Modifier flag masks of key events.
namespace EventFlags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
}  // namespace EventFlags

// Mouse button numbers.
inline constexpr int leftButton = 0;
inline constexpr int rightButton = 1;

// Locations are global display coordinates.
struct MouseEvent {
    MouseEventKind kind;
    ScreenPoint location;
    int button = leftButton;
    std::optional<std::int64_t> clickState;  // set only on presses that count clicks
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// With a non-empty unicode string the event types that text and the key code only names the event.
struct KeyEvent {
    std::uint16_t keyCode = 0;
    bool down = true;
    std::uint64_t flags = 0;
    std::u16string unicode;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Line units; a positive vertical value scrolls up, a positive horizontal value scrolls left.
struct ScrollEvent {
    ScreenPoint location;
    std::int32_t lines = 0;
    std::int32_t horizontalLines = 0;
    friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

using InputEvent = std::variant<MouseEvent, KeyEvent, ScrollEvent>;

}  // namespace ondrava
