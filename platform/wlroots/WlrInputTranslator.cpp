#include "platform/wlroots/WlrInputTranslator.h"

#include <algorithm>
#include <cmath>

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include "agent_core/text/Utf16.h"
#include "app/session/AgentLog.h"

namespace ondrava {
namespace {

// A whole pixel inside [0, extent).
std::uint32_t offsetIn(double v, double origin, double extent) {
    if (std::isnan(v)) return 0;
    return static_cast<std::uint32_t>(std::clamp(std::floor(v - origin), 0.0, extent - 1));
}

}  // namespace

struct WlrInputTranslator::Translate {
    WlrInputTranslator& self;
    std::uint64_t nowMs;
    std::vector<WlrInputStep>& out;

    void operator()(const MouseEvent& e) const {
        self.moveTo(e.location, self.stamp(nowMs), out);
        switch (e.kind) {
        case MouseEventKind::leftMouseDown: self.button(BTN_LEFT, true, e.clickState, nowMs, out); break;
        case MouseEventKind::leftMouseUp: self.button(BTN_LEFT, false, {}, nowMs, out); break;
        case MouseEventKind::rightMouseDown: self.button(BTN_RIGHT, true, e.clickState, nowMs, out); break;
        case MouseEventKind::rightMouseUp: self.button(BTN_RIGHT, false, {}, nowMs, out); break;
        case MouseEventKind::mouseMoved:
        case MouseEventKind::leftMouseDragged:
        case MouseEventKind::rightMouseDragged: break;
        }
    }

    void operator()(const KeyEvent& e) const {
        if (!e.unicode.empty()) {
            if (e.down) self.type(e.unicode, nowMs, out);
        } else if (e.down) {
            self.pressKey(e, self.stamp(nowMs), out);
        } else {
            self.releaseKey(e, self.stamp(nowMs), out);
        }
    }

    // Wayland's axes scroll down and right for positive values, the event's up and left.
    void operator()(const ScrollEvent& e) const {
        const std::uint32_t time = self.stamp(nowMs);
        self.moveTo(e.location, time, out);
        const auto wheel = [&](std::uint32_t axis, std::int32_t lines) {
            const std::int32_t clicks = -std::clamp(lines, -maxWheelClicks, maxWheelClicks);
            if (clicks != 0) out.push_back(WlrPointerWheel{time, axis, clicks});
        };
        wheel(0, e.lines);
        wheel(1, e.horizontalLines);
    }
};

std::vector<WlrInputStep> WlrInputTranslator::translate(const InputEvent& event, std::uint64_t nowMs) {
    std::vector<WlrInputStep> out;
    std::visit(Translate{*this, nowMs, out}, event);
    return out;
}

std::vector<WlrInputStep> WlrInputTranslator::releaseAll(std::uint64_t nowMs) {
    std::vector<WlrInputStep> out;
    const std::uint32_t time = stamp(nowMs);
    for (const KeyDown& k : keysDown_) out.push_back(WlrKey{time, k.code, false});
    keysDown_.clear();
    releaseModifiers(time, out);
    for (std::uint32_t b : buttonsDown_) out.push_back(WlrPointerButton{time, b, false});
    buttonsDown_.clear();
    return out;
}

std::uint32_t WlrInputTranslator::stamp(std::uint64_t nowMs) {
    lastTime_ = std::max(lastTime_, nowMs);
    return static_cast<std::uint32_t>(lastTime_);
}

void WlrInputTranslator::moveTo(ScreenPoint location, std::uint32_t time, std::vector<WlrInputStep>& out) const {
    if (layout_.width < 1 || layout_.height < 1) return;
    out.push_back(WlrPointerMotion{time, offsetIn(location.x, layout_.x, layout_.width),
                                   offsetIn(location.y, layout_.y, layout_.height),
                                   static_cast<std::uint32_t>(layout_.width), static_cast<std::uint32_t>(layout_.height)});
}

// Toolkits count a press that follows the previous one within their double-click time, by the times the
// events carry, as its second click: a press that must count as a single click is stamped past that time.
void WlrInputTranslator::button(std::uint32_t code, bool down, std::optional<std::int64_t> clickState,
                                std::uint64_t nowMs, std::vector<WlrInputStep>& out) {
    const bool isDown = std::find(buttonsDown_.begin(), buttonsDown_.end(), code) != buttonsDown_.end();
    if (!down) {
        if (!isDown) return;
        std::erase(buttonsDown_, code);
        out.push_back(WlrPointerButton{stamp(nowMs), code, false});
        return;
    }
    std::uint64_t at = nowMs;
    if (clickState == 1 && lastPress_) at = std::max(at, *lastPress_ + doubleClickMs + 1);
    const std::uint32_t time = stamp(at);
    lastPress_ = lastTime_;
    if (!isDown) buttonsDown_.push_back(code);
    out.push_back(WlrPointerButton{time, code, true});
}

void WlrInputTranslator::pressKey(const KeyEvent& e, std::uint32_t time, std::vector<WlrInputStep>& out) {
    const auto key = WlrKeymap::fixedKey(e.keyCode);
    if (!key) return;
    struct Modifier {
        std::uint64_t flags;
        std::uint32_t code, mask;
    };
    constexpr Modifier modifiers[] = {
        {EventFlags::command | EventFlags::control, WlrKeymap::controlKey, WlrKeymap::controlMask},
        {EventFlags::option, WlrKeymap::altKey, WlrKeymap::altMask},
        {EventFlags::shift, WlrKeymap::shiftKey, WlrKeymap::shiftMask},
    };
    const std::uint32_t before = modifiers_;
    for (const Modifier& m : modifiers) {
        if (!(e.flags & m.flags) || (modifiers_ & m.mask)) continue;
        out.push_back(WlrKey{time, m.code, true});
        modifiersDown_.push_back(m.code);
        modifiers_ |= m.mask;
    }
    if (modifiers_ != before) out.push_back(WlrModifiers{modifiers_});
    out.push_back(WlrKey{time, key->code, true});
    keysDown_.push_back({e.keyCode, key->code});
}

void WlrInputTranslator::releaseKey(const KeyEvent& e, std::uint32_t time, std::vector<WlrInputStep>& out) {
    const auto down = std::find_if(keysDown_.begin(), keysDown_.end(),
                                   [&](const KeyDown& k) { return k.virtualKeyCode == e.keyCode; });
    if (down != keysDown_.end()) {
        out.push_back(WlrKey{time, down->code, false});
        keysDown_.erase(down);
    }
    releaseModifiers(time, out);
}

void WlrInputTranslator::releaseModifiers(std::uint32_t time, std::vector<WlrInputStep>& out) {
    for (auto it = modifiersDown_.rbegin(); it != modifiersDown_.rend(); ++it) out.push_back(WlrKey{time, *it, false});
    modifiersDown_.clear();
    if (modifiers_ != 0) out.push_back(WlrModifiers{0});
    modifiers_ = 0;
}

// Characters on a fixed key are typed with it; the rest get typing keys of their own, and the keyboard a
// new keymap first when that lent new keys.
void WlrInputTranslator::type(const std::u16string& text, std::uint64_t nowMs, std::vector<WlrInputStep>& out) {
    std::vector<std::uint32_t> keysyms;
    for (char32_t c : Utf16::codePoints(std::u16string_view(text).substr(0, maxTypedUnits))) {
        keysyms.push_back(xkb_utf32_to_keysym(c));
    }
    if (keymap_.lend(keysyms)) {
        auto compiled = keymap_.compiled();
        if (!compiled) {
            if (!loggedNoKeymap_) {
                AgentLog::shared().add("[điều khiển] Không dựng được sơ đồ phím để gõ văn bản từ xa.");
                loggedNoKeymap_ = true;
            }
            return;
        }
        out.push_back(WlrKeymapUpload{std::move(*compiled)});
    }
    const std::uint32_t time = stamp(nowMs);
    for (std::uint32_t sym : keysyms) {
        const auto code = keymap_.keyFor(sym);
        if (!code) continue;
        out.push_back(WlrKey{time, *code, true});
        out.push_back(WlrKey{time, *code, false});
    }
}

}  // namespace ondrava
