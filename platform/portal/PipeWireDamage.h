// What a screen-cast buffer says changed since the compositor's previous picture, read from its damage
// metadata: a pure function, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/screen/ImageChanges.h"

struct spa_buffer;

namespace ondrava {

// The damaged rectangles of `buffer`, clipped to a width x height picture (none: nothing changed). Absent
// when the buffer carries no damage, or damage we cannot rely on (an array filled to its end may have lost
// rectangles): then the whole picture must be looked at.
std::optional<std::vector<ImageRect>> pipeWireDamage(const spa_buffer* buffer, std::int64_t width,
                                                     std::int64_t height);

}  // namespace ondrava
