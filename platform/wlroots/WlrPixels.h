// Bringing a screen copy into the capture pipeline's layout (32-bit B, G, R, X rows, top row first): pure
// functions, safe on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "app/screen/ImageChanges.h"

namespace ondrava {

enum class WlrPixelLayout {
    bgrx,        // wl_shm XRGB8888 / ARGB8888: already the pipeline's
    rgbx,        // wl_shm XBGR8888 / ABGR8888: red and blue swapped
    unsupported,
};

WlrPixelLayout wlrPixelLayout(std::uint32_t shmFormat);

// Copies the rows of `changes` (all of them for ImageChanges::all()) from a copy of `layout` into `into`
// (width * 4 bytes a row), swapping red and blue where needed and turning the rows over when the copy is
// upside down.
void copyToBgrx(const std::uint8_t* source, std::int64_t stride, std::int64_t width, std::int64_t height,
                WlrPixelLayout layout, bool upsideDown, const ImageChanges& changes, std::uint8_t* into);

// Damage as the compositor reports it (rectangles of the copy) as rectangles of the image the pipeline gets.
ImageRect wlrDamageInImage(const ImageRect& damage, std::int64_t height, bool upsideDown);

}  // namespace ondrava
