// The capturer's display order: a pure function, safe on any thread.
#pragma once

#include <vector>

#include "app/screen/CaptureBackend.h"
#include "app/screen/Display.h"

namespace ondrava {

// The main display first, then the others by left edge; equal edges keep the platform's order. Indexes
// follow that order; a display without a readable mode is described by its size in points.
std::vector<Display> orderedDisplays(const ShareableContent& content);

}  // namespace ondrava
