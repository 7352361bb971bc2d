// Writes the injector's input events to the X server through XTest, on an X connection of its own, and may
// wait on that server and on its hold. Used on one thread at a time (the poster's thread); owns the
// connection, and shares its hold with the poster, which drops through it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control/InputEvent.h"
#include "platform/x11/XTestFocusSync.h"
#include "platform/x11/XTestHold.h"
#include "platform/x11/XTestKeyboardMap.h"
#include "platform/x11/XTestLocks.h"
#include "platform/x11/XTestSpareKeys.h"

struct _XDisplay;

namespace ondrava {

class XTestEventWriter {
public:
    // Longer than the double-click time of the common desktops (400 ms by default).
    static constexpr std::chrono::milliseconds doubleClickTime{500};
    // How far the writing may lag behind the staff side (single clicks kept apart, spare keycodes given time
    // to settle); beyond it typing is cut and clicks are no longer kept apart, so that input does not pile
    // up without end.
    static constexpr auto maxBacklog = std::chrono::seconds(2);

    // Null, with a log line, when the X display cannot be opened or lacks the XTest extension. An empty
    // name means the DISPLAY of the environment.
    static std::unique_ptr<XTestEventWriter> open(const std::string& displayName);
    // Puts back what typing changed on the server and closes the connection once the server has handled
    // everything. A lost server is not waited on.
    ~XTestEventWriter();
    XTestEventWriter(const XTestEventWriter&) = delete;
    XTestEventWriter& operator=(const XTestEventWriter&) = delete;

    // Sends at once, or after a hold in this thread; an event the server cannot take is skipped, and so is
    // everything once the server is gone (which would otherwise end the process from this thread) and
    // whatever is left of the event once the hold drops it.
    void post(const InputEvent& event);
    // Lets go of every mouse button and key down on the server, whoever pressed it, and waits until the
    // server has handled everything sent so far.
    void releaseAll();
    // After a quiet while: spare keycodes emptied, the keyboard mapping to be read afresh.
    void endKeyBurst();

    const std::shared_ptr<XTestHold>& hold() const { return hold_; }

private:
    struct Poster;

    explicit XTestEventWriter(_XDisplay* display);

    void moveTo(ScreenPoint location);
    void button(unsigned int number, bool down);
    void press(unsigned int number, std::optional<std::int64_t> clickState);
    void key(std::uint8_t keycode, bool down);
    void pressKey(const KeyEvent& event);
    void releaseKey(const KeyEvent& event);
    void type(const std::u16string& text);
    std::optional<std::uint8_t> keycodeFor(std::uint32_t keysym);
    const XTestKeyboardMap& keyboard();
    // Caps Lock and Num Lock off for the key input that follows, so that it types exactly what was sent.
    void liftLocks();

    _XDisplay* display_;
    // The connection to the server broke; nothing is sent any more.
    std::atomic<bool> lost_ = false;
    const std::shared_ptr<XTestHold> hold_ = std::make_shared<XTestHold>();
    XTestFocusSync focus_;
    XTestSpareKeys spareKeys_;
    XTestLocks locks_;
    std::optional<XTestKeyboardMap> keyboard_;
    unsigned int pointerButtons_ = 3;
    struct KeyDown {
        std::uint16_t virtualKeyCode;
        std::uint8_t keycode;
    };

    // The X keycode each pressed virtual key went to, so that its release reaches the same key.
    std::vector<KeyDown> keysDown_;
    // Modifier keycodes pressed for the key now down, released with it in reverse order.
    std::vector<std::uint8_t> modifiersDown_;
    // When the last press was sent.
    std::optional<XTestHold::Clock::time_point> lastPress_;
    bool loggedNoSpareKey_ = false;
};

}  // namespace ondrava
