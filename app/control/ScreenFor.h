// The Qt screen that shows a system display id (a Display's id), or null. Main thread only.
#pragma once

#include <cstdint>

class QScreen;

namespace ondrava {

// Defined by the platform layer (X11ScreenFor.cpp): only the display server knows its displays' names.
QScreen* screenFor(std::uint32_t displayId);

}  // namespace ondrava
