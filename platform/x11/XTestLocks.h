// Caps Lock and Num Lock taken off on the X server while remote key input goes on, so that typed text and
// keys arrive as sent whatever the customer's lock state, and put back right after. Poster thread only;
// borrows the poster's X connection.
#pragma once

struct _XDisplay;

namespace ondrava {

class XTestLocks {
public:
    explicit XTestLocks(_XDisplay* display) : display_(display) {}

    // Turns off those of the given lock modifiers that are on; nothing while they are already lifted. Which
    // are on is asked of the server when ask is true; otherwise known is trusted, for asking would wait for
    // every request the server is holding back.
    void lift(unsigned int lockModifiers, unsigned int known, bool ask);
    // Turns the lifted locks back on.
    void restore();

private:
    _XDisplay* display_;
    unsigned int lifted_ = 0;
};

}  // namespace ondrava
