/*
 * Switches off, through XKB, those of the requested lock modifiers that are currently locked, and
 * records them in lifted_. restore then locks exactly those again, and a second lift before
 * restore changes nothing.
 */
#include "platform/x11/XTestLocks.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace ondrava {

void XTestLocks::lift(unsigned int lockModifiers) {
    if (lifted_ != 0) return;
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return;
    // Only modifiers that are both locked and requested are lifted: with Lock on and Num Lock off,
    // a mask of 0x12 leaves lifted_ at 0x02.
    lifted_ = state.locked_mods & lockModifiers;
    if (lifted_ != 0) XkbLockModifiers(display_, XkbUseCoreKbd, lifted_, 0);
}

void XTestLocks::restore() {
    if (lifted_ == 0) return;
    // Mask and value are both lifted_, so only the modifiers this object turned off are locked
    // again.
    XkbLockModifiers(display_, XkbUseCoreKbd, lifted_, lifted_);
    lifted_ = 0;
}

}  // namespace ondrava
