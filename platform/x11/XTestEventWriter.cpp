#include "platform/x11/XTestEventWriter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "agent_core/text/Utf16.h"
#include "app/session/AgentLog.h"
#include "platform/x11/X11ErrorHooks.h"
#include "platform/x11/XTestKeysyms.h"

namespace ondrava {
namespace {

// XTest carries pointer positions as 16-bit root coordinates.
int rootCoordinate(double v) {
    if (std::isnan(v)) return 0;
    const double lo = std::numeric_limits<std::int16_t>::min();
    const double hi = std::numeric_limits<std::int16_t>::max();
    return static_cast<int>(std::lround(std::clamp(v, lo, hi)));
}

// A key event types at most this many UTF-16 units: a chunk never holds more unless it is one oversized
// character, and cutting that keeps a single message from remapping keys for seconds on end.
constexpr std::size_t maxTypedUnits = 20;

// Wheel clicks per scroll event; far more than any remote wheel step, so only nonsense gets cut.
constexpr std::int64_t maxWheelClicks = 100;

}  // namespace

struct XTestEventWriter::Poster {
    XTestEventWriter& self;

    void operator()(const MouseEvent& e) const {
        self.moveTo(e.location);
        switch (e.kind) {
        case MouseEventKind::leftMouseDown: self.press(Button1, e.clickState); break;
        case MouseEventKind::leftMouseUp: self.button(Button1, false); break;
        case MouseEventKind::rightMouseDown: self.press(Button3, e.clickState); break;
        case MouseEventKind::rightMouseUp: self.button(Button3, false); break;
        case MouseEventKind::mouseMoved:
        case MouseEventKind::leftMouseDragged:
        case MouseEventKind::rightMouseDragged: break;
        }
    }

    void operator()(const KeyEvent& e) const {
        if (!e.unicode.empty()) {
            if (e.down) self.type(e.unicode);
            return;
        }
        if (e.down) {
            self.pressKey(e);
        } else {
            self.releaseKey(e);
        }
    }

    void operator()(const ScrollEvent& e) const {
        self.moveTo(e.location);
        const auto clicks = [&](std::int32_t lines, unsigned int positive, unsigned int negative) {
            const unsigned int b = lines > 0 ? positive : negative;
            const std::int64_t n = std::min(std::abs(static_cast<std::int64_t>(lines)), maxWheelClicks);
            for (std::int64_t i = 0; i < n; ++i) {
                self.button(b, true);
                self.button(b, false);
            }
        };
        clicks(e.lines, 4, 5);
        clicks(e.horizontalLines, 6, 7);
    }
};

std::unique_ptr<XTestEventWriter> XTestEventWriter::open(const std::string& displayName) {
    _XDisplay* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) {
        AgentLog::shared().add("[điều khiển] Không kết nối được tới màn hình X: không thể điều khiển từ xa.");
        return nullptr;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        AgentLog::shared().add("[điều khiển] Màn hình X không có phần mở rộng XTest: không thể điều khiển từ xa.");
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<XTestEventWriter>(new XTestEventWriter(display));
}

XTestEventWriter::XTestEventWriter(_XDisplay* display)
    : display_(display), focus_(display, lost_, *hold_), spareKeys_(display, *hold_, focus_), locks_(display) {
    // Otherwise Xlib would end the whole process, from this thread, when the server goes away.
    X11ErrorHooks::survive(display_, &lost_);
    // Remote input must reach the desktop even while another client holds a server grab.
    XTestGrabControl(display_, True);
    unsigned char map[32];
    pointerButtons_ = static_cast<unsigned int>(std::max(XGetPointerMapping(display_, map, 0), 0));
}

XTestEventWriter::~XTestEventWriter() {
    if (!lost_) {
        locks_.restore();
        spareKeys_.restore();
        XSync(display_, False);
    }
    XCloseDisplay(display_);
    X11ErrorHooks::forget(display_);
}

void XTestEventWriter::post(const InputEvent& event) {
    if (lost_) return;
    std::visit(Poster{*this}, event);
    XFlush(display_);
}

void XTestEventWriter::releaseAll() {
    if (lost_) return;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    const unsigned int buttonMasks[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask};
    for (unsigned int b = 1; b <= 5; ++b) {
        if (mask & buttonMasks[b - 1]) button(b, false);
    }
    char keys[32];
    XQueryKeymap(display_, keys);
    for (int byte = 0; byte < 32; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            if (static_cast<unsigned char>(keys[byte]) & (1u << bit)) key(static_cast<std::uint8_t>(byte * 8 + bit), false);
        }
    }
    modifiersDown_.clear();
    keysDown_.clear();
    locks_.restore();
    XSync(display_, False);
}

void XTestEventWriter::endKeyBurst() {
    if (lost_) return;
    spareKeys_.restore();
    keyboard_.reset();
}

void XTestEventWriter::moveTo(ScreenPoint location) {
    if (hold_->dropped()) return;
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rootCoordinate(location.x), rootCoordinate(location.y),
                         CurrentTime);
}

void XTestEventWriter::button(unsigned int number, bool down) {
    // The server refuses buttons the pointer lacks, and an X error would end the process.
    if (number > pointerButtons_ || hold_->dropped()) return;
    XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
}

// X has no click state: toolkits count a press that follows the previous one within their double-click
// time as its second click. A press that must count as a single click is therefore held back, in this
// thread, until that time has passed; a press of click state 2 or more goes at once, right after its first.
// Past the lateness limit the press goes at once, and may then count as a further click.
void XTestEventWriter::press(unsigned int number, std::optional<std::int64_t> clickState) {
    if (clickState == 1 && lastPress_ && hold_->lateness() < maxBacklog &&
        !hold_->until(*lastPress_ + doubleClickTime)) {
        return;
    }
    lastPress_ = XTestHold::Clock::now();
    button(number, true);
}

void XTestEventWriter::key(std::uint8_t keycode, bool down) {
    if (keycode == 0 || hold_->dropped()) return;
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
}

void XTestEventWriter::pressKey(const KeyEvent& e) {
    const auto sym = XTestKeysyms::keysym(e.keyCode);
    if (!sym) return;
    const auto keycode = keycodeFor(*sym);
    if (!keycode) return;
    liftLocks();
    std::vector<std::uint32_t> modifiers;
    if (e.flags & (EventFlags::command | EventFlags::control)) modifiers.push_back(XK_Control_L);
    if (e.flags & EventFlags::option) modifiers.push_back(XK_Alt_L);
    if (e.flags & EventFlags::shift) modifiers.push_back(XK_Shift_L);
    for (std::uint32_t m : modifiers) {
        const auto mk = keyboard().firstLevelKey(m, {});
        if (!mk || std::find(modifiersDown_.begin(), modifiersDown_.end(), *mk) != modifiersDown_.end()) continue;
        key(*mk, true);
        modifiersDown_.push_back(*mk);
    }
    key(*keycode, true);
    keysDown_.push_back({e.keyCode, *keycode});
}

void XTestEventWriter::releaseKey(const KeyEvent& e) {
    const auto down = std::find_if(keysDown_.begin(), keysDown_.end(),
                                   [&](const KeyDown& k) { return k.virtualKeyCode == e.keyCode; });
    if (down != keysDown_.end()) {
        key(down->keycode, false);
        keysDown_.erase(down);
    }
    for (auto it = modifiersDown_.rbegin(); it != modifiersDown_.rend(); ++it) key(*it, false);
    modifiersDown_.clear();
    if (keysDown_.empty()) locks_.restore();
}

// Characters on a key's first level of the active layout are typed with that key; only the rest borrow a
// spare keycode, which keeps keymap changes (and every client's reload of the keymap) rare.
void XTestEventWriter::type(const std::u16string& text) {
    liftLocks();
    for (char32_t c : Utf16::codePoints(std::u16string_view(text).substr(0, maxTypedUnits))) {
        // Beyond this the typing lags further behind than a person waits for it to show; the rest of such a
        // text is dropped.
        if (hold_->lateness() > maxBacklog || hold_->dropped()) break;
        const std::uint32_t sym = XTestKeysyms::forCodePoint(c);
        const XTestKeyboardMap& map = keyboard();
        auto keycode = map.firstGroupActive() ? map.firstLevelKey(sym, spareKeys_.keycodes()) : std::nullopt;
        if (!keycode) keycode = spareKeys_.keycodeFor(sym);
        if (!keycode) {
            if (!loggedNoSpareKey_ && !hold_->dropped()) {
                AgentLog::shared().add("[điều khiển] Bàn phím X không còn mã phím trống: không gõ được văn bản từ xa.");
                loggedNoSpareKey_ = true;
            }
            break;
        }
        key(*keycode, true);
        key(*keycode, false);
    }
    if (keysDown_.empty()) locks_.restore();
}

// The key that carries keysym on its first level, whatever the active group (shortcuts match there), else
// a spare keycode mapped to it.
std::optional<std::uint8_t> XTestEventWriter::keycodeFor(std::uint32_t keysym) {
    auto found = keyboard().firstLevelKey(keysym, spareKeys_.keycodes());
    if (!found) found = spareKeys_.keycodeFor(keysym);
    return found;
}

// Read once per burst of key input: reading it is a costly round trip.
const XTestKeyboardMap& XTestEventWriter::keyboard() {
    if (!keyboard_) keyboard_.emplace(display_);
    return *keyboard_;
}

void XTestEventWriter::liftLocks() { locks_.lift(keyboard().lockModifiers()); }

}  // namespace ondrava
