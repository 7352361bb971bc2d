#include "platform/portal/PortalInputTranslation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "agent_core/text/Utf16.h"
#include "platform/x11/XTestKeysyms.h"

namespace ondrava {
namespace {

constexpr std::int32_t buttonLeft = 0x110;  // evdev BTN_LEFT
constexpr std::int32_t buttonRight = 0x111;
constexpr std::int32_t keysymReturn = 0xFF0D;
constexpr std::int32_t keysymTab = 0xFF09;
constexpr std::int32_t keysymShift = 0xFFE1;
constexpr std::int32_t keysymControl = 0xFFE3;
constexpr std::int32_t keysymAlt = 0xFFE9;
constexpr std::int32_t keysymSpace = 0x20;
constexpr std::int32_t keysymU = 0x75;

// Far more than any remote wheel step, so only nonsense gets cut.
constexpr std::int32_t maxWheelSteps = 100;
// A key event types at most this many UTF-16 units, as on X11: the injector's chunks hold fewer.
constexpr std::size_t maxTypedUnits = 20;

std::int32_t steps(std::int32_t lines) {
    // Lines count up and left; the axis counts down and right.
    return -std::clamp(lines, -maxWheelSteps, maxWheelSteps);
}

double finite(double v) { return std::isfinite(v) ? v : 0; }

}  // namespace

struct PortalInputTranslation::Visitor {
    PortalInputTranslation& self;
    Calls& out;

    void operator()(const MouseEvent& e) const {
        self.motion(e.location, out.calls);
        if (self.streams_.empty()) return;
        switch (e.kind) {
        case MouseEventKind::leftMouseDown: self.button(buttonLeft, true, out.calls); break;
        case MouseEventKind::leftMouseUp: self.button(buttonLeft, false, out.calls); break;
        case MouseEventKind::rightMouseDown: self.button(buttonRight, true, out.calls); break;
        case MouseEventKind::rightMouseUp: self.button(buttonRight, false, out.calls); break;
        case MouseEventKind::mouseMoved:
        case MouseEventKind::leftMouseDragged:
        case MouseEventKind::rightMouseDragged: break;
        }
    }

    void operator()(const ScrollEvent& e) const {
        self.motion(e.location, out.calls);
        if (self.streams_.empty()) return;
        if (e.lines != 0) out.calls.push_back(PortalCall::PointerAxisDiscrete{0, steps(e.lines)});
        if (e.horizontalLines != 0) out.calls.push_back(PortalCall::PointerAxisDiscrete{1, steps(e.horizontalLines)});
    }

    void operator()(const KeyEvent& e) const {
        if (!e.unicode.empty()) {
            if (e.down) self.type(e.unicode, out);
            return;
        }
        const auto sym = XTestKeysyms::keysym(e.keyCode);
        if (!sym) return;
        const auto key = static_cast<std::int32_t>(*sym);
        if (!e.down) {
            if (std::find(self.keysDown_.begin(), self.keysDown_.end(), key) != self.keysDown_.end()) {
                self.keysym(key, false, out.calls);
            }
            for (auto it = self.keyModifiers_.rbegin(); it != self.keyModifiers_.rend(); ++it) {
                self.keysym(*it, false, out.calls);
            }
            self.keyModifiers_.clear();
            return;
        }
        std::vector<std::int32_t> modifiers;
        if (e.flags & (EventFlags::command | EventFlags::control)) modifiers.push_back(keysymControl);
        if (e.flags & EventFlags::option) modifiers.push_back(keysymAlt);
        if (e.flags & EventFlags::shift) modifiers.push_back(keysymShift);
        for (const std::int32_t m : modifiers) {
            if (std::find(self.keysDown_.begin(), self.keysDown_.end(), m) != self.keysDown_.end()) continue;
            self.keysym(m, true, out.calls);
            self.keyModifiers_.push_back(m);
        }
        self.keysym(key, true, out.calls);
    }
};

PortalInputTranslation::Calls PortalInputTranslation::translate(const InputEvent& event) {
    Calls out;
    std::visit(Visitor{*this, out}, event);
    return out;
}

std::vector<PortalInput> PortalInputTranslation::releaseAll() {
    std::vector<PortalInput> out;
    for (const std::int32_t b : std::exchange(buttonsDown_, {})) out.push_back(PortalCall::PointerButton{b, false});
    const auto keys = std::exchange(keysDown_, {});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) out.push_back(PortalCall::KeyboardKeysym{*it, false});
    keyModifiers_.clear();
    return out;
}

// Onto the stream whose monitor holds the point, else the nearest one, at the nearest point of it.
void PortalInputTranslation::motion(ScreenPoint at, std::vector<PortalInput>& out) const {
    const double x = finite(at.x), y = finite(at.y);
    const PortalStream* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const PortalStream& s : streams_) {
        const double dx = std::max({s.bounds.x - x, 0.0, x - (s.bounds.x + s.bounds.width - 1)});
        const double dy = std::max({s.bounds.y - y, 0.0, y - (s.bounds.y + s.bounds.height - 1)});
        const double distance = dx * dx + dy * dy;
        if (distance < bestDistance) {
            best = &s;
            bestDistance = distance;
        }
    }
    if (!best) return;
    const GlobalRect& b = best->bounds;
    out.push_back(PortalCall::PointerMotionAbsolute{best->node, std::clamp(x - b.x, 0.0, std::max(b.width - 1, 0.0)),
                                                    std::clamp(y - b.y, 0.0, std::max(b.height - 1, 0.0))});
}

void PortalInputTranslation::button(std::int32_t code, bool pressed, std::vector<PortalInput>& out) {
    const auto held = std::find(buttonsDown_.begin(), buttonsDown_.end(), code);
    if (pressed && held == buttonsDown_.end()) buttonsDown_.push_back(code);
    if (!pressed) {
        // An up for a button not pressed here lets go of nothing: the customer may be holding it.
        if (held == buttonsDown_.end()) return;
        buttonsDown_.erase(held);
    }
    out.push_back(PortalCall::PointerButton{code, pressed});
}

void PortalInputTranslation::keysym(std::int32_t sym, bool pressed, std::vector<PortalInput>& out) {
    const auto held = std::find(keysDown_.begin(), keysDown_.end(), sym);
    if (pressed && held == keysDown_.end()) keysDown_.push_back(sym);
    if (!pressed && held != keysDown_.end()) keysDown_.erase(held);
    out.push_back(PortalCall::KeyboardKeysym{sym, pressed});
}

void PortalInputTranslation::type(const std::u16string& text, Calls& out) {
    const auto tap = [&](std::int32_t sym) {
        out.calls.push_back(PortalCall::KeyboardKeysym{sym, true});
        out.calls.push_back(PortalCall::KeyboardKeysym{sym, false});
    };
    for (const char32_t c : Utf16::codePoints(std::u16string_view(text).substr(0, maxTypedUnits))) {
        if (c == U'\n' || c == U'\r') {
            tap(keysymReturn);
        } else if (c == U'\t') {
            tap(keysymTab);
        } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            // Control characters type nothing.
        } else if (typeable_(c)) {
            tap(static_cast<std::int32_t>(XTestKeysyms::forCodePoint(c)));
        } else {
            out.calls.push_back(PortalCall::KeyboardKeysym{keysymControl, true});
            out.calls.push_back(PortalCall::KeyboardKeysym{keysymShift, true});
            tap(keysymU);
            out.calls.push_back(PortalCall::KeyboardKeysym{keysymShift, false});
            out.calls.push_back(PortalCall::KeyboardKeysym{keysymControl, false});
            static constexpr char digits[] = "0123456789abcdef";
            std::int32_t hex[8];
            int n = 0;
            for (char32_t v = c; v != 0 || n == 0; v >>= 4) hex[n++] = digits[v & 0xF];
            while (n > 0) tap(hex[--n]);
            tap(keysymSpace);
            out.hexEntered.push_back(c);
        }
    }
}

}  // namespace ondrava
