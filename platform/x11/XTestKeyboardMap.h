// The X server's keyboard mapping, active layout group and lock state at one moment, read in a few round
// trips. Poster thread only; borrows the poster's X connection.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct _XDisplay;

namespace ondrava {

class XTestKeyboardMap {
public:
    explicit XTestKeyboardMap(_XDisplay* display);

    // The key that gives keysym on the first level of the first group, leaving out the given keycodes.
    std::optional<std::uint8_t> firstLevelKey(std::uint32_t keysym, const std::vector<std::uint8_t>& except) const;
    // Whether the first layout group is the active one, so that first-level keys type what they show.
    bool firstGroupActive() const { return firstGroupActive_; }
    // The modifiers that lock keys onto another level: Lock, and the one that Num Lock turns on.
    unsigned int lockModifiers() const { return lockModifiers_; }

private:
    int minKeycode_ = 0;
    std::vector<std::uint32_t> firstLevel_;  // by keycode, from minKeycode_
    bool firstGroupActive_ = true;
    unsigned int lockModifiers_ = 0;
};

}  // namespace ondrava
