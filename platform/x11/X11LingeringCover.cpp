/*
 * Keeps the current cover and a list of earlier covers, each stamped with the moment it ended.
 * update() retires those older than keep into expired_ and returns the rectangles of all the rest.
 */
#include "platform/x11/X11LingeringCover.h"

#include <algorithm>

namespace ondrava {

std::vector<X11Rect> X11LingeringCover::update(const std::vector<X11Rect>& covered, TimePoint now) {
    expired_.clear();
    // Whole lists are compared, so any change, even in order alone, ends the current cover. An
    // empty cover that ends is not recorded.
    if (covered != current_) {
        if (!current_.empty()) ended_.emplace_back(now, std::move(current_));
        current_ = covered;
    }
    // Keeps the young entries first and in order: with keep at 1 s, an entry that ended 0.4 s ago
    // stays and one that ended 1.0 s ago expires.
    const auto stale = std::stable_partition(ended_.begin(), ended_.end(), [&](const auto& e) { return now - e.first < keep; });
    for (auto it = stale; it != ended_.end(); ++it) expired_.insert(expired_.end(), it->second.begin(), it->second.end());
    ended_.erase(stale, ended_.end());
    std::vector<X11Rect> lingering;
    for (const auto& e : ended_) lingering.insert(lingering.end(), e.second.begin(), e.second.end());
    return lingering;
}

}  // namespace ondrava
