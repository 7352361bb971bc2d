// What changed in a source image since the previous frame: a plain value, safe to copy across threads.
#pragma once

#include <cstdint>
#include <vector>

namespace ondrava {

// A rectangle of image pixels, relative to the image's top-left corner.
struct ImageRect {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const ImageRect&, const ImageRect&) = default;
};

// Everything, or only the listed rectangles (none: nothing changed). Rectangles may overlap and may reach
// past the image; what lies outside is ignored.
struct ImageChanges {
    bool everything = true;
    std::vector<ImageRect> rects;

    static ImageChanges all() { return {}; }
    static ImageChanges only(std::vector<ImageRect> rects) { return {false, std::move(rects)}; }
};

}  // namespace ondrava
