// The injector's events as the RemoteDesktop portal's input calls: where the pointer goes on which stream,
// which buttons and keys go down and come up, and how characters outside the layout are typed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/portal/PortalInputTranslation.h"

namespace ondrava {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Calls = std::vector<PortalInput>;

PortalInput motion(std::uint32_t node, double x, double y) { return PortalCall::PointerMotionAbsolute{node, x, y}; }
PortalInput button(std::int32_t code, bool pressed) { return PortalCall::PointerButton{code, pressed}; }
PortalInput axis(std::uint32_t which, std::int32_t steps) { return PortalCall::PointerAxisDiscrete{which, steps}; }
PortalInput key(std::int32_t sym, bool pressed) { return PortalCall::KeyboardKeysym{sym, pressed}; }
Calls tap(std::int32_t sym) { return {key(sym, true), key(sym, false)}; }
// Takes the left side by value so it can append to it and return it.
Calls operator+(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Ctrl+Shift+U, the hex digits, space.
Calls hexEntry(const std::string& digits) {
    // Ctrl (0xFFE3) and Shift (0xFFE1) go down, "u" is tapped, and both go up again, so only the
    // digits and the closing space are typed bare.
    Calls out = {key(0xFFE3, true), key(0xFFE1, true)};
    out = out + tap('u') + Calls{key(0xFFE1, false), key(0xFFE3, false)};
    for (const char d : digits) out = out + tap(d);
    return out + tap(' ');
}

// The button field is always leftButton. The right-button kinds below still produce 0x111, so the
// button follows the event kind.
MouseEvent mouse(MouseEventKind kind, double x, double y) { return MouseEvent{kind, {x, y}, leftButton, std::nullopt}; }
KeyEvent keyCode(std::uint16_t code, bool down, std::uint64_t flags = 0) { return KeyEvent{code, down, flags, {}}; }
KeyEvent text(std::u16string typed) { return KeyEvent{0, true, 0, std::move(typed)}; }

constexpr std::uint32_t left = 41, right = 42;
// Left covers x 0..1919, y 0..1079. Right starts at x 1920 and is 1280 x 1024.
const std::vector<PortalStream> twoMonitors = {{left, {0, 0, 1920, 1080}}, {right, {1920, 0, 1280, 1024}}};

TEST(PortalInputTranslationTest, EventsBecomeTheCallsOfTheMonitorUnderThePoint) {
    struct Case {
        const char* what;
        std::vector<InputEvent> events;
        Calls calls;
        std::vector<char32_t> hexEntered = {};
    };
    const Case cases[] = {
        {"a click on the second monitor, in its own coordinates",
         {mouse(MouseEventKind::leftMouseDown, 2000, 100), mouse(MouseEventKind::leftMouseUp, 2000, 100)},
         {motion(right, 80, 100), button(0x110, true), motion(right, 80, 100), button(0x110, false)}},
        {"a right drag",
         {mouse(MouseEventKind::rightMouseDown, 10, 20), mouse(MouseEventKind::rightMouseDragged, 30, 40),
          mouse(MouseEventKind::rightMouseUp, 30, 40)},
         {motion(left, 10, 20), button(0x111, true), motion(left, 30, 40), motion(left, 30, 40),
          button(0x111, false)}},
        {"an up for a button not pressed from afar moves only",
         {mouse(MouseEventKind::leftMouseUp, 5, 5)},
         {motion(left, 5, 5)}},
        {"off every monitor: the nearest point of the nearest one",
         {mouse(MouseEventKind::mouseMoved, -50, 2000), mouse(MouseEventKind::mouseMoved, 9000, 10)},
         {motion(left, 0, 1079), motion(right, 1279, 10)}},
        {"a position that is no number",
         {mouse(MouseEventKind::mouseMoved, std::nan(""), INFINITY)},
         {motion(left, 0, 0)}},
        {"the wheel: lines up are steps up, lines left are steps left, nonsense is cut",
         {ScrollEvent{{10, 10}, 3, 0}, ScrollEvent{{10, 10}, 0, -2}, ScrollEvent{{10, 10}, -5000, 0}},
         {motion(left, 10, 10), axis(0, -3), motion(left, 10, 10), axis(1, 2), motion(left, 10, 10), axis(0, 100)}},
        {"a shortcut: its modifier goes down before it and up after it",
         {keyCode(8, true, EventFlags::command), keyCode(8, false, EventFlags::command)},
         {key(0xFFE3, true), key('c', true), key('c', false), key(0xFFE3, false)}},
        {"every modifier",
         {keyCode(48, true, EventFlags::control | EventFlags::shift | EventFlags::option), keyCode(48, false)},
         {key(0xFFE3, true), key(0xFFE9, true), key(0xFFE1, true), key(0xFF09, true), key(0xFF09, false),
          key(0xFFE1, false), key(0xFFE9, false), key(0xFFE3, false)}},
        {"a key code that names no key", {keyCode(250, true), keyCode(250, false)}, {}},
        {"text of the layout is typed key by key; its up event types nothing",
         {text(u"aZ!"), KeyEvent{0, false, 0, u"aZ!"}},
         tap('a') + tap('Z') + tap('!')},
        {"Vietnamese and emoji through the hex entry",
         {text(u"ế👋")},
         hexEntry("1ebf") + hexEntry("1f44b"),
         {U'ế', U'👋'}},
        {"line breaks and tabs as their keys, other control characters dropped",
         {text(u"a\nb\r\tc\x01\x7f")},
         tap('a') + tap(0xFF0D) + tap('b') + tap(0xFF0D) + tap(0xFF09) + tap('c')},
        {"a lone surrogate types nothing", {text(u"\xD83Dx")}, tap('x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new translation for each case keeps pressed state from carrying over. The releaseAll
        // check below then shows that each case ends with nothing held.
        PortalInputTranslation translation;
        translation.setStreams(twoMonitors);
        Calls calls;
        std::vector<char32_t> hexEntered;
        for (const auto& e : c.events) {
            auto out = translation.translate(e);
            calls = calls + out.calls;
            hexEntered.insert(hexEntered.end(), out.hexEntered.begin(), out.hexEntered.end());
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(hexEntered, c.hexEntered);
        EXPECT_THAT(translation.releaseAll(), IsEmpty()) << "nothing left down";
    }
}

TEST(PortalInputTranslationTest, ALayoutThatHasACharacterTypesItStraight) {
    // The predicate says which characters the layout can type. Those are sent as the character's
    // own code point, as é goes out as 0xE9, and € goes through hex entry.
    PortalInputTranslation translation([](char32_t c) { return c == U'é' || c == U'a'; });
    const auto out = translation.translate(text(u"aé€"));
    EXPECT_EQ(out.calls, tap('a') + tap(0xE9) + hexEntry("20ac"));
    EXPECT_THAT(out.hexEntered, ElementsAre(U'€'));
}

TEST(PortalInputTranslationTest, PointerInputGoesNowhereWithoutStreamsButKeysDo) {
    PortalInputTranslation translation;
    // Without streams a pointer press goes nowhere and is not counted as held, so releaseAll has
    // nothing to send.
    EXPECT_THAT(translation.translate(mouse(MouseEventKind::leftMouseDown, 5, 5)).calls, IsEmpty());
    EXPECT_THAT(translation.translate(ScrollEvent{{5, 5}, 1, 1}).calls, IsEmpty());
    EXPECT_EQ(translation.translate(text(u"a")).calls, tap('a'));
    EXPECT_THAT(translation.releaseAll(), IsEmpty()) << "no button went down";
}

TEST(PortalInputTranslationTest, ReleaseAllLetsGoOfEverythingPressedFromAfarOnce) {
    PortalInputTranslation translation;
    translation.setStreams(twoMonitors);
    translation.translate(mouse(MouseEventKind::leftMouseDown, 1, 1));
    translation.translate(mouse(MouseEventKind::rightMouseDown, 1, 1));
    translation.translate(keyCode(0, true, EventFlags::shift | EventFlags::control));
    // Buttons come up in press order, then key code 0 ("a"), then its modifiers in reverse of
    // their press order: Shift before Control.
    EXPECT_THAT(translation.releaseAll(),
                ElementsAre(button(0x110, false), button(0x111, false), key('a', false), key(0xFFE1, false),
                            key(0xFFE3, false)));
    EXPECT_THAT(translation.releaseAll(), IsEmpty());
    // After releaseAll a later up finds no button held, so only the motion is sent.
    EXPECT_THAT(translation.translate(mouse(MouseEventKind::leftMouseUp, 1, 1)).calls, ElementsAre(motion(left, 1, 1)))
        << "the staff member's later up finds nothing held";
}

}  // namespace
}  // namespace ondrava
