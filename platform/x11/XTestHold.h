// When the X server will get to this connection's next request, and holding it back there: XTest delays
// a request on the server, and every later request of the connection waits behind it, while this thread
// goes on. Poster thread only; borrows the poster's X connection.
#pragma once

#include <chrono>

struct _XDisplay;

namespace ondrava {

class XTestHold {
public:
    using Clock = std::chrono::steady_clock;

    explicit XTestHold(_XDisplay* display) : display_(display) {}

    // The steady-clock time at which the server will handle the next request sent now.
    Clock::time_point serverNow() const;
    // How far the server's handling of this connection lags behind because of holds.
    Clock::duration backlog() const;
    // Makes the server handle the next request no earlier than until.
    void holdUntil(Clock::time_point until);

private:
    _XDisplay* display_;
    Clock::time_point heldUntil_;
};

}  // namespace ondrava
