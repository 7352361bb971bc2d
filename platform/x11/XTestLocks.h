// Caps Lock and Num Lock taken off on the X server while remote key input goes on, so that typed text and
// keys arrive as sent whatever the customer's lock state, and put back right after. Poster thread only;
// borrows the poster's X connection.
#pragma once

struct _XDisplay;

namespace ondrava {

class XTestLocks {
public:
    explicit XTestLocks(_XDisplay* display) : display_(display) {}

    // Turns off those of the given lock modifiers that are on; nothing while they are already lifted.
    void lift(unsigned int lockModifiers);
    // Turns the lifted locks back on.
    void restore();

private:
    _XDisplay* display_;
    unsigned int lifted_ = 0;
};

}  // namespace ondrava
