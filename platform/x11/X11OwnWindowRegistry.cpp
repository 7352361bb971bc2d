/*
 * Process-wide set of window ids behind one mutex. The generation counter rises only when add or
 * remove actually changes the set, so readers polling generation() rescan only after a real
 * change.
 */
#include "platform/x11/X11OwnWindowRegistry.h"

namespace ondrava {

X11OwnWindowRegistry& X11OwnWindowRegistry::shared() {
    static auto* registry = new X11OwnWindowRegistry();  // never destroyed: the capture thread may read it at exit
    return *registry;
}

void X11OwnWindowRegistry::add(unsigned long window) {
    std::lock_guard guard(lock_);
    // A duplicate add, like removing an absent id, leaves the generation unchanged.
    if (windows_.insert(window).second) ++generation_;
}

void X11OwnWindowRegistry::remove(unsigned long window) {
    std::lock_guard guard(lock_);
    if (windows_.erase(window)) ++generation_;
}

bool X11OwnWindowRegistry::contains(unsigned long window) const {
    std::lock_guard guard(lock_);
    return windows_.count(window) != 0;
}

std::uint64_t X11OwnWindowRegistry::generation() const {
    std::lock_guard guard(lock_);
    return generation_;
}

}  // namespace ondrava
