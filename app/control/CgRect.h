// Window frames as the toolkit reports them, converted to global display coordinates; a pure function, any
// thread.
#pragma once

#include "app/screen/Display.h"

namespace ondrava {

// A top-level window's frame in the toolkit's device-independent pixels (top-left origin, y downwards),
// with the top-left corner and scale of the screen that shows it.
struct WindowFrame {
    double x = 0, y = 0, width = 0, height = 0;
    double screenX = 0, screenY = 0;
    double devicePixelRatio = 1;
};

// The frame in global display coordinates (X root pixels). The toolkit keeps each screen's top-left corner
// where the X server has it and scales distances from there, so only scaled screens change anything.
GlobalRect cgRect(const WindowFrame& frame);

}  // namespace ondrava
