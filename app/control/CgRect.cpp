/*
 * Scales the offset from the screen's corner and the size by the ratio, using 1 if the ratio is
 * unusable: x 150, screen 100 and ratio 2 give 200.
 */
#include "app/control/CgRect.h"

#include <cmath>

namespace ondrava {

GlobalRect cgRect(const WindowFrame& f) {
    const double ratio = std::isfinite(f.devicePixelRatio) && f.devicePixelRatio > 0 ? f.devicePixelRatio : 1.0;
    return {f.screenX + (f.x - f.screenX) * ratio, f.screenY + (f.y - f.screenY) * ratio, f.width * ratio,
            f.height * ratio};
}

}  // namespace ondrava
