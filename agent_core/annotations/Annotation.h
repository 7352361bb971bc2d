// One staff drawing on the shared screen, validated and normalised: a plain value, safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_core/json/JsonValue.h"

namespace ondrava {

struct Annotation {
    enum class Kind { pointer, pen, arrow, box, label };
    // x then y, each in [0, 1], origin at the top-left corner of the shared display.
    using Point = std::array<double, 2>;

    static constexpr std::size_t maxLabelText = 120;  // characters (grapheme clusters)
    static constexpr std::size_t maxPoints = 400;
    static constexpr std::size_t maxIdLength = 40;    // characters
    static constexpr double maxTtl = 600;             // seconds
    static constexpr std::string_view fallbackColor = "#e11d48";

    std::string id;              // possibly empty
    Kind kind = Kind::pointer;
    std::vector<Point> points;   // 1 to maxPoints; exactly one for a label
    std::string color;           // "#" and six hex digits, letter case as received
    std::string text;            // label only: one clean line of 1 to maxLabelText characters
    double ttl = 0;              // seconds in [0, maxTtl]; 0 never expires
    bool pulse = false;          // only ever true for a box or a label

    // The whole "screenAnnotate" message; absent for an unknown kind, no usable point, or a label
    // without text. Every other malformed member falls back to its default.
    static std::optional<Annotation> parse(const JsonObject& message);

    static double defaultTtl(Kind kind);
    // Exact, case-sensitive match of a wire name.
    static std::optional<Kind> kindFrom(std::string_view raw);
    static std::string_view rawValue(Kind kind);

    friend bool operator==(const Annotation&, const Annotation&) = default;
};

}  // namespace ondrava
