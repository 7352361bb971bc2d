// The shared display's rectangle in global display coordinates (points, origin at the top-left corner of
// the main display, y downwards); a plain value, any thread.
#pragma once

namespace ondrava {

struct ScreenPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct DisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // The global point for a normalised position (0..1 from the top-left corner); always on the display:
    // 1 maps to the last row or column, never one past the edge.
    ScreenPoint point(double nx, double ny) const;
    // Left and top edges inside, right and bottom edges outside.
    bool contains(double px, double py) const;

    friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

}  // namespace ondrava
