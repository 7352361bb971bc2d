/*
 * Maps each remote control input onto desktop events by visiting the input's action, with
 * coordinates scaled onto the shared display. held_ records pressed buttons so that moves become
 * drags, unmatched releases are ignored and releaseAll can let go of them at the last point.
 * Presses over the agent's own windows are refused, and keys and text are dropped while the agent
 * is active.
 */
#include "app/control/InputInjector.h"

#include <utility>

#include "agent_core/control/KeyMap.h"
#include "agent_core/control/KeyModifiers.h"
#include "agent_core/control/TypingChunks.h"

namespace ondrava {
namespace {

using Button = ControlInput::Button;

// Short strings per key event: the desktop types each event's text in one go.
constexpr std::size_t typingChunkUnits = 20;

int buttonNumber(Button b) { return b == Button::right ? rightButton : leftButton; }
MouseEventKind downKind(Button b) { return b == Button::right ? MouseEventKind::rightMouseDown : MouseEventKind::leftMouseDown; }
MouseEventKind upKind(Button b) { return b == Button::right ? MouseEventKind::rightMouseUp : MouseEventKind::leftMouseUp; }

// Gets the modifiers from KeyModifiers using the Windows-style key name and its ctrl, shift and
// alt states, then sets the mask of each modifier that came back true.
std::uint64_t keyFlags(const ControlInput::Key& key) {
    const KeyModifiers m = KeyModifiers::forWindowsKey(key.name, key.ctrl, key.shift, key.alt);
    std::uint64_t flags = 0;
    if (m.command) flags |= EventFlags::command;
    if (m.control) flags |= EventFlags::control;
    if (m.option) flags |= EventFlags::option;
    if (m.shift) flags |= EventFlags::shift;
    return flags;
}

}  // namespace

struct InputInjector::Applier {
    InputInjector& self;
    const DisplayRect& display;

    void operator()(const ControlInput::Move& m) const {
        const ScreenPoint p = display.point(m.x, m.y);
        const bool left = self.held_.contains(Button::left);
        const bool right = self.held_.contains(Button::right);
        // A held left button makes this a left drag, otherwise a held right button makes it a
        // right drag, otherwise it is a plain move.
        const MouseEventKind kind = left    ? MouseEventKind::leftMouseDragged
                                    : right ? MouseEventKind::rightMouseDragged
                                            : MouseEventKind::mouseMoved;
        self.post(MouseEvent{kind, p, right ? rightButton : leftButton, std::nullopt});
        self.lastPoint_ = p;
    }

    void operator()(const ControlInput::Down& d) const {
        const ScreenPoint p = display.point(d.x, d.y);
        // A refused press is not recorded in held_, so its later Up is dropped by the check in the
        // Up handler.
        if (self.isOwn(p)) return;
        self.post(MouseEvent{downKind(d.button), p, buttonNumber(d.button), std::nullopt});
        self.lastPoint_ = p;
        self.held_.insert(d.button);
    }

    // Never refused over the agent's windows: a drag that began elsewhere may end there.
    void operator()(const ControlInput::Up& u) const {
        // An Up without a recorded Down posts nothing.
        if (!self.held_.contains(u.button)) return;
        const ScreenPoint p = display.point(u.x, u.y);
        self.post(MouseEvent{upKind(u.button), p, buttonNumber(u.button), std::nullopt});
        self.lastPoint_ = p;
        self.held_.erase(u.button);
    }

    void operator()(const ControlInput::Click& c) const {
        const ScreenPoint p = display.point(c.x, c.y);
        if (self.isOwn(p)) return;
        self.press(p, c.button, 1);
    }

    void operator()(const ControlInput::DoubleClick& c) const {
        const ScreenPoint p = display.point(c.x, c.y);
        if (self.isOwn(p)) return;
        // Two press pairs at the same point, carrying click states 1 and then 2.
        self.press(p, c.button, 1);
        self.press(p, c.button, 2);
    }

    void operator()(const ControlInput::Wheel& w) const {
        const ScreenPoint p = display.point(w.x, w.y);
        // Moves the pointer to the wheel's point first. Each wheel step becomes three lines, so a
        // delta of -2 scrolls 6 lines down.
        self.post(MouseEvent{MouseEventKind::mouseMoved, p, leftButton, std::nullopt});
        self.post(ScrollEvent{p, w.delta * 3, 0});
        self.lastPoint_ = p;
    }

    void operator()(const ControlInput::Key& k) const {
        // While the agent's own window has the keyboard, keys would land in the agent, so they are
        // dropped.
        if (self.activeApplication_->isActive()) return;
        const auto code = KeyMap::code(k.name);
        if (!code) return;
        const std::uint64_t flags = keyFlags(k);
        self.post(KeyEvent{*code, true, flags, {}});
        self.post(KeyEvent{*code, false, flags, {}});
    }

    void operator()(const ControlInput::Text& t) const {
        if (self.activeApplication_->isActive()) return;
        // typingChunks cuts the text into pieces sized by typingChunkUnits. Each piece is typed by
        // one down and up pair with key code 0 and no flags.
        for (auto& chunk : typingChunks(t.text, typingChunkUnits)) {
            self.post(KeyEvent{0, true, 0, chunk});
            self.post(KeyEvent{0, false, 0, std::move(chunk)});
        }
    }
};

InputInjector::InputInjector(std::shared_ptr<EventPoster> poster,
                             std::shared_ptr<const ActiveApplication> activeApplication)
    : poster_(std::move(poster)), activeApplication_(std::move(activeApplication)) {}

void InputInjector::apply(const ControlInput& input, const DisplayRect& display) {
    std::visit(Applier{*this, display}, input.action);
}

void InputInjector::releaseAll() {
    // Posts an up at lastPoint_ for each held button, then tells the poster to let go of the rest.
    for (Button b : held_) post(MouseEvent{upKind(b), lastPoint_, buttonNumber(b), std::nullopt});
    held_.clear();
    poster_->releaseAll();
}

bool InputInjector::isOwn(ScreenPoint point) const {
    if (!ownWindowRects) return false;
    for (const GlobalRect& r : ownWindowRects()) {
        if (DisplayRect{r.x, r.y, r.width, r.height}.contains(point.x, point.y)) return true;
    }
    return false;
}

void InputInjector::press(ScreenPoint point, Button button, std::int64_t clickState) {
    post(MouseEvent{downKind(button), point, buttonNumber(button), clickState});
    post(MouseEvent{upKind(button), point, buttonNumber(button), clickState});
}

}  // namespace ondrava
