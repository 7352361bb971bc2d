// Any "controlInput" message text: parsing must answer without crashing, and whatever it accepts must hold
// the ranges the injector relies on without checking them again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "agent_core/control/ControlInput.h"
#include "agent_core/control/DisplayRect.h"
#include "agent_core/control/KeyMap.h"
#include "agent_core/control/TypingChunks.h"
#include "agent_core/json/Json.h"
#include "agent_core/text/Unicode.h"

namespace {

using namespace ondrava;

// Each coordinate must lie in [0, 1]. Mapping the point onto a display whose origin is offset,
// with a negative x, must give a point that the same rect contains.
void checkPosition(double x, double y) {
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) std::abort();
    const auto p = DisplayRect{-100, 20, 1920, 1080}.point(x, y);
    if (!DisplayRect{-100, 20, 1920, 1080}.contains(p.x, p.y)) std::abort();
}

// There is one overload for each action alternative, so std::visit runs the check that fits
// whichever action was parsed.
struct Checker {
    void operator()(const ControlInput::Move& m) const { checkPosition(m.x, m.y); }
    void operator()(const ControlInput::Down& m) const { checkPosition(m.x, m.y); }
    void operator()(const ControlInput::Up& m) const { checkPosition(m.x, m.y); }
    void operator()(const ControlInput::Click& m) const { checkPosition(m.x, m.y); }
    void operator()(const ControlInput::DoubleClick& m) const { checkPosition(m.x, m.y); }
    void operator()(const ControlInput::Wheel& w) const {
        checkPosition(w.x, w.y);
        // The wheel delta is never 0, and its magnitude is at most maxWheelDelta.
        if (w.delta == 0 || std::abs(w.delta) > ControlInput::maxWheelDelta) std::abort();
    }
    void operator()(const ControlInput::Key& k) const {
        // The key name must have a code in KeyMap, and ctrl and alt are never accepted together.
        if (!KeyMap::code(k.name) || (k.ctrl && k.alt)) std::abort();
    }
    void operator()(const ControlInput::Text& t) const {
        const auto count = Unicode::graphemeCount(t.text);
        // The text holds from 1 to maxTextCharacters grapheme clusters.
        if (count == 0 || count > ControlInput::maxTextCharacters) std::abort();
        std::size_t units = 0;
        // No chunk may be empty, and the chunk sizes must add up to the text's UTF-16 length.
        // Together the chunks account for every code unit of the text.
        for (const auto& chunk : typingChunks(t.text, 20)) {
            if (chunk.empty()) std::abort();
            units += chunk.size();
        }
        if (units != Unicode::utf16Length(t.text)) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto object = Json::object(text);
    if (!object) return 0;
    // Only inputs that ControlInput::from accepts are checked.
    if (const auto input = ControlInput::from(*object)) std::visit(Checker{}, input->action);
    return 0;
}
