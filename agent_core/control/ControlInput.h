// One remote mouse or keyboard action, validated and normalised; a plain value, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent_core/json/JsonValue.h"

namespace ondrava {

struct ControlInput {
    enum class Button { left, right };

    // Positions are normalised to [0, 1] across the shared display, origin at its top-left corner.
    struct Move {
        double x, y;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Down {
        double x, y;
        Button button;
        friend bool operator==(const Down&, const Down&) = default;
    };
    struct Up {
        double x, y;
        Button button;
        friend bool operator==(const Up&, const Up&) = default;
    };
    struct Click {
        double x, y;
        Button button;
        friend bool operator==(const Click&, const Click&) = default;
    };
    struct DoubleClick {
        double x, y;
        Button button;
        friend bool operator==(const DoubleClick&, const DoubleClick&) = default;
    };
    // delta lies in [-10, 10] and is never 0.
    struct Wheel {
        double x, y;
        int delta;
        friend bool operator==(const Wheel&, const Wheel&) = default;
    };
    // name is known to KeyMap::code, exactly as received; ctrl and alt are never both set.
    struct Key {
        std::string name;
        bool ctrl, shift, alt;
        friend bool operator==(const Key&, const Key&) = default;
    };
    // 1 to 200 user-perceived characters, UTF-8, without line breaks or C0 control characters.
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };

    using Action = std::variant<Move, Down, Up, Click, DoubleClick, Wheel, Key, Text>;
    Action action;

    static constexpr std::size_t maxTextCharacters = 200;
    static constexpr int maxWheelDelta = 10;

    // The input carried by a "controlInput" message, or absent when it is malformed, incomplete or unsafe.
    static std::optional<ControlInput> from(const JsonObject& message);

    friend bool operator==(const ControlInput&, const ControlInput&) = default;
};

// "left" or "right", as on the wire.
std::string_view rawValue(ControlInput::Button button);

}  // namespace ondrava
