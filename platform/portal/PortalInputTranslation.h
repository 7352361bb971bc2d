// Turns the injector's input events into the RemoteDesktop portal's input calls: absolute pointer motion on
// the stream of the monitor under the point (in that stream's own coordinates), buttons as evdev codes, the
// wheel as discrete axis steps, keys as keysyms with their modifiers, and typed characters outside the
// keyboard layout as the Ctrl+Shift+U hex entry that GTK and IBus take. Remembers what it pressed so that
// all of it can be let go. Plain state, one thread at a time; owned by the portal's event poster.
#pragma once

#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

#include "app/control/InputEvent.h"
#include "app/screen/Display.h"

namespace ondrava {

namespace PortalCall {
struct PointerMotionAbsolute {
    std::uint32_t stream = 0;  // the PipeWire node of the stream
    double x = 0, y = 0;       // from the stream's top-left corner
    friend bool operator==(const PointerMotionAbsolute&, const PointerMotionAbsolute&) = default;
};
struct PointerMotion {
    double dx = 0, dy = 0;
    friend bool operator==(const PointerMotion&, const PointerMotion&) = default;
};
struct PointerButton {
    std::int32_t button = 0;  // evdev code
    bool pressed = false;
    friend bool operator==(const PointerButton&, const PointerButton&) = default;
};
struct PointerAxisDiscrete {
    std::uint32_t axis = 0;  // 0 vertical, 1 horizontal
    std::int32_t steps = 0;  // positive: down or right
    friend bool operator==(const PointerAxisDiscrete&, const PointerAxisDiscrete&) = default;
};
struct KeyboardKeysym {
    std::int32_t keysym = 0;
    bool pressed = false;
    friend bool operator==(const KeyboardKeysym&, const KeyboardKeysym&) = default;
};
}  // namespace PortalCall

using PortalInput = std::variant<PortalCall::PointerMotionAbsolute, PortalCall::PointerMotion, PortalCall::PointerButton,
                                 PortalCall::PointerAxisDiscrete, PortalCall::KeyboardKeysym>;

// One stream of the session input goes to, where its monitor lies in global display coordinates.
struct PortalStream {
    std::uint32_t node = 0;
    GlobalRect bounds;
    friend bool operator==(const PortalStream&, const PortalStream&) = default;
};

class PortalInputTranslation {
public:
    struct Calls {
        std::vector<PortalInput> calls;
        // Typed characters sent through the hex entry: an application that does not take it shows nothing.
        std::vector<char32_t> hexEntered;
    };

    // Characters the desktop types straight from a keysym: those of the active keyboard layout.
    static bool inBasicLayout(char32_t c) { return c >= 0x20 && c < 0x7F; }

    explicit PortalInputTranslation(std::function<bool(char32_t)> typeable = inBasicLayout)
        : typeable_(std::move(typeable)) {}

    // Pointer input goes nowhere while there are no streams.
    void setStreams(std::vector<PortalStream> streams) { streams_ = std::move(streams); }

    Calls translate(const InputEvent& event);
    // Lets go of every button, key and modifier pressed here and not let go yet.
    std::vector<PortalInput> releaseAll();

private:
    struct Visitor;
    void motion(ScreenPoint at, std::vector<PortalInput>& out) const;
    void button(std::int32_t code, bool pressed, std::vector<PortalInput>& out);
    void keysym(std::int32_t sym, bool pressed, std::vector<PortalInput>& out);
    void type(const std::u16string& text, Calls& out);

    std::function<bool(char32_t)> typeable_;
    std::vector<PortalStream> streams_;
    std::vector<std::int32_t> buttonsDown_;
    // Keysyms down, modifiers included, in the order they went down.
    std::vector<std::int32_t> keysDown_;
    // The modifiers the key now down brought with it.
    std::vector<std::int32_t> keyModifiers_;
};

}  // namespace ondrava
