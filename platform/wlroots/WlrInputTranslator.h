// Turns the injector's input events into what the virtual pointer and keyboard are told, keeping what they
// hold down so that all of it can be let go, and the keymap that types the characters sent. A plain value,
// used on the poster's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent_core/control/DisplayRect.h"
#include "app/control/InputEvent.h"
#include "platform/wlroots/WlrInputStep.h"
#include "platform/wlroots/WlrKeymap.h"

namespace ondrava {

class WlrInputTranslator {
public:
    // Longer than the double-click time of the common toolkits (400 ms by default).
    static constexpr std::uint64_t doubleClickMs = 500;
    // A key event types at most this many UTF-16 units, as on X.
    static constexpr std::size_t maxTypedUnits = 20;
    // Wheel clicks per scroll event; far more than any remote wheel step, so only nonsense gets cut.
    static constexpr std::int32_t maxWheelClicks = 100;

    // The keymap the keyboard starts with; nullopt when xkbcommon cannot compile it.
    std::optional<std::string> keymap() const { return keymap_.compiled(); }
    // The bounding box of the output layout in global coordinates, which absolute motion spans; until it
    // is known, and while it is empty, the pointer is not moved.
    void setLayout(DisplayRect box) { layout_ = box; }

    // nowMs is a monotonic clock in milliseconds.
    std::vector<WlrInputStep> translate(const InputEvent& event, std::uint64_t nowMs);
    // Lets go of every button and key the devices hold down.
    std::vector<WlrInputStep> releaseAll(std::uint64_t nowMs);

private:
    struct Translate;
    struct KeyDown {
        std::uint16_t virtualKeyCode;
        std::uint32_t code;
    };

    std::uint32_t stamp(std::uint64_t nowMs);
    void moveTo(ScreenPoint location, std::uint32_t time, std::vector<WlrInputStep>& out) const;
    void button(std::uint32_t code, bool down, std::optional<std::int64_t> clickState, std::uint64_t nowMs,
                std::vector<WlrInputStep>& out);
    void pressKey(const KeyEvent& e, std::uint32_t time, std::vector<WlrInputStep>& out);
    void releaseKey(const KeyEvent& e, std::uint32_t time, std::vector<WlrInputStep>& out);
    void type(const std::u16string& text, std::uint64_t nowMs, std::vector<WlrInputStep>& out);
    void releaseModifiers(std::uint32_t time, std::vector<WlrInputStep>& out);

    WlrKeymap keymap_;
    DisplayRect layout_;
    std::vector<std::uint32_t> buttonsDown_;
    std::vector<KeyDown> keysDown_;
    // Modifier keys pressed for the key now down, released with it in reverse order.
    std::vector<std::uint32_t> modifiersDown_;
    std::uint32_t modifiers_ = 0;
    // Times only go forward, also when a single click is stamped past the double-click time.
    std::uint64_t lastTime_ = 0;
    std::optional<std::uint64_t> lastPress_;
    bool loggedNoKeymap_ = false;
};

}  // namespace ondrava
