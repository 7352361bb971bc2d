// A client of an X display that records every input event the server handles (keys, buttons, pointer
// motion), whoever posted it and whichever window it went to, through the RECORD extension. What it has not
// seen, no window on the display received. Test thread only.
#pragma once

#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace ondrava::test {

class RecordingXClient {
public:
    struct Event {
        int type;         // KeyPress, KeyRelease, ButtonPress, ButtonRelease or MotionNotify
        unsigned detail;  // the keycode or the button
        int x, y;         // the pointer on the root window
        unsigned long time;  // the server's time of the event in ms (Xvfb: the monotonic clock)
    };

    explicit RecordingXClient(const std::string& display);
    ~RecordingXClient();
    RecordingXClient(const RecordingXClient&) = delete;
    RecordingXClient& operator=(const RecordingXClient&) = delete;

    // False when the display or its RECORD extension is missing.
    bool recording() const { return context_ != 0; }
    // Everything recorded so far, in the server's order.
    std::vector<Event> events();
    // The same without pointer motion.
    std::vector<Event> pressesAndReleases();
    void clear();
    // What was recorded since the last take or clear, which it forgets.
    std::vector<Event> take();
    // The keycode of a keysym on this display's keyboard (0 when none carries it).
    unsigned keycodeOf(unsigned long keysym) const;

private:
    void drain();

    ::Display* control_ = nullptr;
    ::Display* data_ = nullptr;
    unsigned long context_ = 0;
    std::vector<Event> events_;
};

// A readable form of recorded events for failure messages: "press 1 at 10,20; key 50 down; …".
std::string describe(const std::vector<RecordingXClient::Event>& events);

}  // namespace ondrava::test
