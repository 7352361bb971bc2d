// Posts the injector's input events to the X server through XTest, on a private X connection. Main thread
// only; shared by the injector and whoever wires it, and shares the main queue it times keymap restores on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/MainQueue.h"
#include "app/control/EventPoster.h"
#include "platform/x11/XTestHold.h"
#include "platform/x11/XTestKeyboardMap.h"
#include "platform/x11/XTestSpareKeys.h"

struct _XDisplay;

namespace ondrava {

class XTestEventPoster final : public EventPoster {
public:
    // Spare keycodes lent for typing are emptied again this long after the last typed character has been
    // handled by the server; the keyboard mapping is read afresh after that.
    static constexpr Duration restoreDelay = std::chrono::seconds(2);
    // Longer than the double-click time of the common desktops (400 ms by default).
    static constexpr std::chrono::milliseconds doubleClickTime{500};

    // Null, with a log line, when the X display cannot be opened or lacks the XTest extension. An empty
    // name means the DISPLAY of the environment.
    static std::shared_ptr<XTestEventPoster> open(std::shared_ptr<MainQueue> queue,
                                                 const std::string& displayName = {});
    ~XTestEventPoster() override;
    XTestEventPoster(const XTestEventPoster&) = delete;
    XTestEventPoster& operator=(const XTestEventPoster&) = delete;

    void post(const InputEvent& event) override;
    void releaseAll() override;

private:
    struct Poster;

    XTestEventPoster(_XDisplay* display, std::shared_ptr<MainQueue> queue);

    void moveTo(ScreenPoint location);
    void button(unsigned int number, bool down);
    void press(unsigned int number, std::optional<std::int64_t> clickState);
    void key(std::uint8_t keycode, bool down);
    void pressKey(const KeyEvent& event);
    void releaseKey(const KeyEvent& event);
    void type(const std::u16string& text);
    std::optional<std::uint8_t> keycodeFor(std::uint32_t keysym);
    const XTestKeyboardMap& keyboard();
    // After a quiet while: spare keycodes emptied, the keyboard mapping to be read afresh.
    void endKeyBurstLater();

    _XDisplay* display_;
    std::shared_ptr<MainQueue> queue_;
    XTestHold hold_;
    XTestSpareKeys spareKeys_;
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
    Timer restoreTimer_;
    // When the server handles the last press.
    std::optional<XTestHold::Clock::time_point> lastPress_;
    bool loggedNoSpareKey_ = false;
};

}  // namespace ondrava
