/*
 * Tests the wlroots input translator and the layout box the virtual input poster builds from its
 * outputs. Tables of pointer and key events check the exact virtual-device steps each event
 * yields. Click tests check the timestamps that toolkits use to count clicks. The typing tests
 * feed the translator's keymap uploads and key presses to Typist, which compiles each uploaded
 * keymap with xkbcommon and records what every pressed key types. The release test checks that
 * releaseAll lets go of whatever is still held, once.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/wlroots/WlrInputTranslator.h"
#include "platform/wlroots/WlrVirtualInputPoster.h"

namespace ondrava {
namespace {

using Steps = std::vector<WlrInputStep>;

// Two outputs side by side, 1280x800 and 1024x768, as a compositor lays them out.
constexpr DisplayRect layout{0, 0, 2304, 800};

// The button field is always leftButton whatever the kind; the right-press case relies on the kind
// alone, while the release test builds its right press by hand.
MouseEvent mouse(MouseEventKind kind, double x, double y, std::optional<std::int64_t> clicks = {}) {
    return MouseEvent{kind, {x, y}, leftButton, clicks};
}

// name is streamed into the failure message; layout goes to setLayout before the one event is
// translated.
struct PointerCase {
    const char* name;
    DisplayRect layout;
    InputEvent event;
    Steps expected;
};

class PointerTranslation : public testing::TestWithParam<PointerCase> {};

// A fresh translator per case at time 1000, so every expected step carries 1000 and no state leaks
// between rows.
TEST_P(PointerTranslation, GivesTheDevicesRequests) {
    WlrInputTranslator t;
    t.setLayout(GetParam().layout);
    EXPECT_EQ(t.translate(GetParam().event, 1000), GetParam().expected) << GetParam().name;
}

// Worked rows: 1500.7 gives 1500. The x of 99999 is clamped to width−1 = 2303 and NaN gives 0.
// With the layout at (−1024, −100), the point (−1024, 0) becomes (0, 100). Wheel values 3 and 2
// come out as −3 on axis 0 and −2 on axis 1. ±2e9 is cut to ±100. An empty layout emits no motion
// at all.
INSTANTIATE_TEST_SUITE_P(
    Table, PointerTranslation,
    testing::Values(
        PointerCase{"press on the second output, fraction cut", layout,
                    mouse(MouseEventKind::leftMouseDown, 1500.7, 300.2, 1),
                    {WlrPointerMotion{1000, 1500, 300, 2304, 800}, WlrPointerButton{1000, BTN_LEFT, true}}},
        PointerCase{"right press", layout, mouse(MouseEventKind::rightMouseDown, 10, 20),
                    {WlrPointerMotion{1000, 10, 20, 2304, 800}, WlrPointerButton{1000, BTN_RIGHT, true}}},
        PointerCase{"a release of a button not down only moves", layout, mouse(MouseEventKind::leftMouseUp, 10, 20),
                    {WlrPointerMotion{1000, 10, 20, 2304, 800}}},
        PointerCase{"drag moves", layout, mouse(MouseEventKind::leftMouseDragged, 2303, 799),
                    {WlrPointerMotion{1000, 2303, 799, 2304, 800}}},
        PointerCase{"outside and not a number stay on the layout", layout,
                    mouse(MouseEventKind::mouseMoved, 99999, std::nan("")),
                    {WlrPointerMotion{1000, 2303, 0, 2304, 800}}},
        PointerCase{"layout away from the origin", DisplayRect{-1024, -100, 2304, 900},
                    mouse(MouseEventKind::mouseMoved, -1024, 0), {WlrPointerMotion{1000, 0, 100, 2304, 900}}},
        PointerCase{"no layout yet: the press goes where the pointer is", DisplayRect{},
                    mouse(MouseEventKind::leftMouseDown, 5, 5), {WlrPointerButton{1000, BTN_LEFT, true}}},
        PointerCase{"wheel up and left: negative on Wayland's axes", layout, ScrollEvent{{100, 200}, 3, 2},
                    {WlrPointerMotion{1000, 100, 200, 2304, 800}, WlrPointerWheel{1000, 0, -3},
                     WlrPointerWheel{1000, 1, -2}}},
        PointerCase{"wheel down only", layout, ScrollEvent{{100, 200}, -1, 0},
                    {WlrPointerMotion{1000, 100, 200, 2304, 800}, WlrPointerWheel{1000, 0, 1}}},
        PointerCase{"nonsense wheel is cut", layout, ScrollEvent{{0, 0}, -2'000'000'000, 2'000'000'000},
                    {WlrPointerMotion{1000, 0, 0, 2304, 800}, WlrPointerWheel{1000, 0, 100},
                     WlrPointerWheel{1000, 1, -100}}}));

// Reads the stamp of a button or motion step; any other step gives 0, which the click test never
// meets since it only reads the last step of a press or release.
std::uint32_t timeOf(const WlrInputStep& s) {
    if (auto* b = std::get_if<WlrPointerButton>(&s)) return b->time;
    if (auto* m = std::get_if<WlrPointerMotion>(&s)) return m->time;
    return 0;
}

// Toolkits count clicks by the events' times: a single click stamped inside the double-click time of the
// previous press would become a double click.
TEST(WlrInputTranslatorClicks, SingleClicksAreStampedApartAndTimesNeverGoBack) {
    WlrInputTranslator t;
    t.setLayout(layout);
    // Both lambdas capture t by reference, so button and timing state carries over from call to
    // call.
    const auto press = [&](std::int64_t clicks, std::uint64_t at) {
        return timeOf(t.translate(mouse(MouseEventKind::leftMouseDown, 1, 1, clicks), at).back());
    };
    const auto release = [&](std::uint64_t at) { return timeOf(t.translate(mouse(MouseEventKind::leftMouseUp, 1, 1), at).back()); };
    EXPECT_EQ(press(1, 1000), 1000u);
    EXPECT_EQ(release(1050), 1050u);
    const std::uint32_t second = press(1, 1100);
    EXPECT_GT(second, 1000u + WlrInputTranslator::doubleClickMs);
    EXPECT_EQ(release(1150), second);
    // The double click's second press follows its first at once.
    EXPECT_EQ(press(2, 1200), second);
    EXPECT_EQ(release(1250), second);
    // Long after: real time again.
    EXPECT_EQ(press(1, 5000), 5000u);
}

struct KeyCase {
    const char* name;
    std::vector<KeyEvent> events;
    Steps expected;
};

class KeyTranslation : public testing::TestWithParam<KeyCase> {};

// Every event is translated at time 7 and the steps of all events are joined before comparing.
TEST_P(KeyTranslation, GivesTheKeyboardRequests) {
    WlrInputTranslator t;
    Steps got;
    for (const KeyEvent& e : GetParam().events) {
        const Steps s = t.translate(e, 7);
        got.insert(got.end(), s.begin(), s.end());
    }
    EXPECT_EQ(got, GetParam().expected) << GetParam().name;
}

using namespace EventFlags;
// Keycodes of the modifier keys in the translator's keymap, short names for the table below.
constexpr std::uint32_t ctrl = WlrKeymap::controlKey, shiftK = WlrKeymap::shiftKey, alt = WlrKeymap::altKey;

// Expected: code 8 with command gives Ctrl held around KEY_C, with a WlrModifiers mask after the
// presses and 0 after the releases. Modifiers go down as ctrl, alt, shift and come up in reverse.
// Code 200 and a release of a key never pressed yield nothing. Keycode 0 with text maps ASCII onto
// fixed evdev keys.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyTranslation,
    testing::Values(
        KeyCase{"command+c is Ctrl+C",
                {{8, true, command, {}}, {8, false, command, {}}},
                {WlrKey{7, ctrl, true}, WlrModifiers{WlrKeymap::controlMask}, WlrKey{7, KEY_C, true},
                 WlrKey{7, KEY_C, false}, WlrKey{7, ctrl, false}, WlrModifiers{0}}},
        KeyCase{"control+option+shift+Tab, let go in reverse",
                {{48, true, control | option | shift, {}}, {48, false, 0, {}}},
                {WlrKey{7, ctrl, true}, WlrKey{7, alt, true}, WlrKey{7, shiftK, true},
                 WlrModifiers{WlrKeymap::controlMask | WlrKeymap::altMask | WlrKeymap::shiftMask},
                 WlrKey{7, KEY_TAB, true}, WlrKey{7, KEY_TAB, false}, WlrKey{7, shiftK, false},
                 WlrKey{7, alt, false}, WlrKey{7, ctrl, false}, WlrModifiers{0}}},
        KeyCase{"plain Enter, arrow, F12",
                {{36, true, 0, {}}, {36, false, 0, {}}, {126, true, 0, {}}, {126, false, 0, {}},
                 {111, true, 0, {}}, {111, false, 0, {}}},
                {WlrKey{7, KEY_ENTER, true}, WlrKey{7, KEY_ENTER, false}, WlrKey{7, KEY_UP, true},
                 WlrKey{7, KEY_UP, false}, WlrKey{7, KEY_F12, true}, WlrKey{7, KEY_F12, false}}},
        KeyCase{"a key the map lacks, and a release never pressed", {{200, true, command, {}}, {8, false, 0, {}}}, {}},
        KeyCase{"text on fixed keys needs no keymap", {{0, true, 0, u"a 1"}, {0, false, 0, u"a 1"}},
                {WlrKey{7, KEY_A, true}, WlrKey{7, KEY_A, false}, WlrKey{7, KEY_SPACE, true},
                 WlrKey{7, KEY_SPACE, false}, WlrKey{7, KEY_1, true}, WlrKey{7, KEY_1, false}}}));

// What the keyboard types with the keymap it was last given: each pressed key's keysym as text.
class Typist {
public:
    Typist() : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref) {}

    // A keymap upload replaces both keymap and state; a key-down looks up the keysym; key-ups and
    // other steps are ignored.
    void take(const Steps& steps) {
        for (const WlrInputStep& s : steps) {
            if (auto* k = std::get_if<WlrKeymapUpload>(&s)) {
                keymap_.reset(xkb_keymap_new_from_string(context_.get(), k->keymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                         XKB_KEYMAP_COMPILE_NO_FLAGS));
                // ASSERT_* in a void member only returns from take, so the test goes on with the
                // failure recorded.
                ASSERT_TRUE(keymap_);
                state_.reset(xkb_state_new(keymap_.get()));
                ++uploads;
            } else if (auto* key = std::get_if<WlrKey>(&s); key && key->down) {
                ASSERT_TRUE(state_);
                // XKB keycodes are evdev codes plus 8, and X keycodes stop at 255.
                ASSERT_LE(key->code + 8, 255u) << "beyond what X clients on Xwayland take";
                // The state is never fed key events, so held modifiers never change the keysym
                // read here.
                const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_.get(), key->code + 8);
                // Eight bytes hold any one UTF-8 character and its terminator.
                char utf8[8] = {};
                xkb_keysym_to_utf8(sym, utf8, sizeof utf8);
                typed += utf8;
            }
        }
    }

    std::string typed;
    int uploads = 0;

private:
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context_;
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap_{nullptr, &xkb_keymap_unref};
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state_{nullptr, &xkb_state_unref};
};

TEST(WlrInputTranslatorTyping, AnyCharacterArrivesWholeAndTheKeymapChangesOnlyForNewOnes) {
    WlrInputTranslator t;
    Typist typist;
    // The translator's initial keymap has to be compiled before any key can be looked up.
    typist.take({WlrKeymapUpload{*t.keymap()}});
    // Split as the injector splits text, never inside a character.
    const std::u16string chunks[] = {u"Xin c", u"hào ", u"👋 Ti", u"ếng V", u"iệt"};
    int uploadsBefore = 0;
    for (int round = 0; round < 2; ++round) {
        // Taken at the start of each round, so after the loop it holds the count from before the
        // second round.
        uploadsBefore = typist.uploads;
        for (const auto& chunk : chunks) typist.take(t.translate(KeyEvent{0, true, 0, chunk}, 1));
    }
    EXPECT_EQ(typist.typed, "Xin chào 👋 Tiếng ViệtXin chào 👋 Tiếng Việt");
    EXPECT_EQ(typist.uploads, uploadsBefore) << "the second time needs no new keys";
}

TEST(WlrInputTranslatorTyping, TypingKeysAreTakenBackWhenAllAreLent) {
    WlrInputTranslator t;
    Typist typist;
    typist.take({WlrKeymapUpload{*t.keymap()}});
    std::string expected;
    // Many more distinct characters than typing keys, each event's characters typed right.
    for (char32_t base = 0x4E00; base < 0x4E00 + 3 * WlrKeymap::typingKeys; base += 10) {
        std::u16string chunk;
        for (char32_t c = base; c < base + 10; ++c) {
            chunk += static_cast<char16_t>(c);
            char utf8[8] = {};
            // The expected text goes through the same keysym conversion as Typist, so both sides
            // agree per character.
            xkb_keysym_to_utf8(xkb_utf32_to_keysym(c), utf8, sizeof utf8);
            expected += utf8;
        }
        typist.take(t.translate(KeyEvent{0, true, 0, chunk}, 1));
    }
    EXPECT_EQ(typist.typed, expected);
}

TEST(WlrInputTranslatorTyping, OnlyTheFirstUnitsOfAnOversizedTextAndNoBrokenHalves) {
    WlrInputTranslator t;
    Typist typist;
    typist.take({WlrKeymapUpload{*t.keymap()}});
    // A lone high surrogate, then x, then a lone low surrogate: only the x may be typed.
    typist.take(t.translate(KeyEvent{0, true, 0, std::u16string(u"\xD83D") + u"x" + u"\xDC4B"}, 1));
    // 30 é's against maxTypedUnits: only the first maxTypedUnits are expected.
    typist.take(t.translate(KeyEvent{0, true, 0, std::u16string(30, u'é')}, 1));
    typist.take(t.translate(KeyEvent{0, false, 0, u"ignored on release"}, 1));
    std::string expected = "x";
    for (std::size_t i = 0; i < WlrInputTranslator::maxTypedUnits; ++i) expected += "é";
    EXPECT_EQ(typist.typed, expected);
}

TEST(WlrInputTranslatorRelease, LetsGoOfEverythingHeldOnceAndNothingElse) {
    WlrInputTranslator t;
    t.setLayout(layout);
    t.translate(mouse(MouseEventKind::leftMouseDown, 1, 1), 1);
    // Built directly to carry rightButton, which the mouse helper never sets.
    t.translate(MouseEvent{MouseEventKind::rightMouseDown, {1, 1}, rightButton, {}}, 1);
    t.translate(KeyEvent{8, true, command | shift, {}}, 1);
    // Expected order: held keys up in reverse, with the character key before its modifiers, then
    // modifiers 0, then buttons left before right.
    const Steps released = t.releaseAll(2);
    EXPECT_EQ(released, (Steps{WlrKey{2, KEY_C, false}, WlrKey{2, shiftK, false}, WlrKey{2, ctrl, false},
                               WlrModifiers{0}, WlrPointerButton{2, BTN_LEFT, false},
                               WlrPointerButton{2, BTN_RIGHT, false}}));
    // A second releaseAll finds nothing held.
    EXPECT_TRUE(t.releaseAll(3).empty());
    // The staff side's late releases of what was let go send nothing more.
    EXPECT_EQ(t.translate(mouse(MouseEventKind::leftMouseUp, 1, 1), 4), (Steps{WlrPointerMotion{4, 1, 1, 2304, 800}}));
    EXPECT_TRUE(t.translate(KeyEvent{8, false, 0, {}}, 4).empty());
}

TEST(WlrVirtualInputPosterLayout, SpansEveryOutputWhereverItLies) {
    // Sets only position and size; every other WaylandOutput field keeps its default.
    const auto output = [](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
        WaylandOutput o;
        o.x = x, o.y = y, o.width = w, o.height = h;
        return o;
    };
    // Worked boxes: no outputs gives an empty rect. An output at x −1024 pulls the left edge
    // there, and its y 200 + 768 = 968 sets the height. Outputs apart give 3000 + 800 = 3800 wide
    // and 1000 + 480 = 1480 high, with the gap inside the box.
    const struct {
        std::vector<WaylandOutput> outputs;
        DisplayRect box;
    } cases[] = {
        {{}, {}},
        {{output(0, 0, 1280, 800), output(1280, 0, 1024, 768)}, {0, 0, 2304, 800}},
        {{output(0, 0, 1280, 800), output(-1024, 200, 1024, 768)}, {-1024, 0, 2304, 968}},
        {{output(3000, 0, 800, 600), output(0, 1000, 640, 480)}, {0, 0, 3800, 1480}},
    };
    for (const auto& c : cases) EXPECT_EQ(WlrVirtualInputPoster::layoutBox(c.outputs), c.box);
}

}  // namespace
}  // namespace ondrava
