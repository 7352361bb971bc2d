/*
 * Drives XTestEventPoster through the InputInjector on an Xvfb screen split by xrandr into two
 * monitors, and reads back what the server delivers through an InputRecorder or a
 * RecordingXClient. Fractions of the right monitor become root pixels. Clicks, drags, wheel and
 * shortcuts arrive as X button and key events, and single clicks are held apart past the
 * double-click time, with later input waiting behind them in order. Characters without a key of
 * their own go through spare keycodes lent in the keymap and emptied after restoreDelay, which
 * ManualQueue::advance drives. releaseAll, closing the poster and a lost server each leave nothing
 * held or still on its way.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "app/control/InputInjector.h"
#include "app/session/AgentLog.h"
#include "fakes/ManualQueue.h"
#include "fakes/RecordingEventPoster.h"
#include "platform/x11/XTestEventPoster.h"
#include "support/RecordingXClient.h"
#include "support/XvfbServer.h"

#include "InputRecorder.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace ondrava {
namespace {

using CI = ControlInput;
using B = CI::Button;

// One X screen of two monitors; the right one is not at the origin and is not as tall as the screen.
class XTestPosterTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        // The xrandr monitor syntax is width/mm x height/mm + x + y: Left is 1280x1024 at the
        // origin, and Right is 1280x800 at (1280, 100), so the screen is taller than Right.
        ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Left", "1280/338x1024/270+0+0", "none"}), 0);
        ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Right", "1280/338x800/211+1280+100", "none"}), 0);
        // The recorder has its own connection, which later tests also use to set locks, press keys
        // and read the keymap.
        recorder = std::make_unique<test::InputRecorder>(server.display());
        ASSERT_NE(recorder->display(), nullptr);
        poster = XTestEventPoster::open(queue, server.display());
        ASSERT_TRUE(poster);
        injector = std::make_unique<InputInjector>(poster, active);
    }

    // Every action is mapped against the right monitor, so a fraction f of its width lands at 1280
    // + round(f * 1279).
    void apply(std::initializer_list<CI::Action> actions) {
        for (const auto& a : actions) injector->apply(CI{a}, right);
    }

    // Reads column 0 of the keycode's mapping whatever the event's state, so a shifted press of C
    // still reads as XK_c.
    KeySym keysymOf(const XEvent& e) {
        XKeyEvent k = e.xkey;
        return XLookupKeysym(&k, 0);
    }

    // Whether the server soon has no mouse button and no key down.
    bool nothingHeld() {
        // Polls, because the recorder learns of releases only as the server delivers them.
        return test::waitFor([&] { return recorder->buttonsDown() == 0u && recorder->keysDown().empty(); });
    }

    test::XvfbServer server{"2560x1024x24"};
    // Must match the Right monitor that SetUp declares, or the expected root coordinates shift.
    const DisplayRect right{1280, 100, 1280, 800};
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::unique_ptr<test::InputRecorder> recorder;
    std::shared_ptr<XTestEventPoster> poster;
    std::shared_ptr<FakeActiveApplication> active = std::make_shared<FakeActiveApplication>();
    std::unique_ptr<InputInjector> injector;
};

TEST_F(XTestPosterTest, AClickLandsOnItsPixelOfAMonitorAwayFromTheOrigin) {
    apply({CI::Click{0.5, 0.25, B::left}, CI::Click{1, 1, B::right}});
    ASSERT_TRUE(recorder->waitForCount(ButtonRelease, 2));
    const auto presses = recorder->ofType(ButtonPress);
    ASSERT_EQ(presses.size(), 2u);
    // 1280 + round(0.5 * 1279) and 100 + round(0.25 * 799).
    EXPECT_EQ(presses[0].xbutton.x_root, 1920);
    EXPECT_EQ(presses[0].xbutton.y_root, 300);
    EXPECT_EQ(presses[0].xbutton.button, 1u);
    // A fraction of 1 is the last pixel, 1280 + 1279 and 100 + 799, never one past the monitor's
    // edge.
    EXPECT_EQ(presses[1].xbutton.x_root, 2559);
    EXPECT_EQ(presses[1].xbutton.y_root, 899);
    EXPECT_EQ(presses[1].xbutton.button, 3u);
    EXPECT_EQ(recorder->buttonsDown(), 0u);
}

TEST_F(XTestPosterTest, ADragIsPressMotionWithTheButtonHeldAndRelease) {
    apply({CI::Down{0, 0, B::left}, CI::Move{0.5, 0.5}, CI::Up{1, 1, B::left}});
    ASSERT_TRUE(recorder->waitForCount(ButtonRelease, 1));
    std::vector<int> order;
    for (const XEvent& e : recorder->events()) {
        if (e.type == ButtonPress || e.type == ButtonRelease) order.push_back(e.type);
        // Only motion with button 1 in its state is kept, so the order shows press, held motion
        // and release.
        if (e.type == MotionNotify && (e.xmotion.state & Button1Mask)) order.push_back(e.type);
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), ButtonPress);
    EXPECT_EQ(order.back(), ButtonRelease);
    EXPECT_NE(std::find(order.begin(), order.end(), MotionNotify), order.end());
    bool draggedToCentre = false;
    for (const XEvent& e : recorder->ofType(MotionNotify)) {
        // (0.5, 0.5) gives 1280 + round(639.5) = 1920 and 100 + round(399.5) = 500. The last
        // motion seen there must still carry Button1Mask.
        if (e.xmotion.x_root == 1920 && e.xmotion.y_root == 500) draggedToCentre = (e.xmotion.state & Button1Mask) != 0;
    }
    EXPECT_TRUE(draggedToCentre);
    const auto release = recorder->ofType(ButtonRelease).front().xbutton;
    EXPECT_EQ(release.x_root, 2559);
    EXPECT_EQ(release.y_root, 899);
}

TEST_F(XTestPosterTest, ADoubleClickIsASecondPressWithinDoubleClickTime) {
    apply({CI::DoubleClick{0.5, 0.5, B::left}});
    ASSERT_TRUE(recorder->waitForCount(ButtonRelease, 2));
    const auto presses = recorder->ofType(ButtonPress);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].xbutton.x_root, presses[1].xbutton.x_root);
    EXPECT_EQ(presses[0].xbutton.y_root, presses[1].xbutton.y_root);
    // Toolkits count a second press within 400 ms (their usual default) at the same spot as a double click.
    EXPECT_LT(presses[1].xbutton.time - presses[0].xbutton.time, 400u);
}

// Two Clicks at one spot would merge into a double click, so the poster spaces them more than 400
// ms apart. The DoubleClick's own two presses stay within 400 ms.
TEST_F(XTestPosterTest, SingleClicksInQuickSuccessionStaySingleClicks) {
    apply({CI::Click{0.5, 0.5, B::left}, CI::Click{0.5, 0.5, B::left}, CI::DoubleClick{0.5, 0.5, B::left}});
    ASSERT_TRUE(recorder->waitForCount(ButtonRelease, 4));
    const auto presses = recorder->ofType(ButtonPress);
    ASSERT_EQ(presses.size(), 4u);
    EXPECT_GT(presses[1].xbutton.time - presses[0].xbutton.time, 400u);
    EXPECT_GT(presses[2].xbutton.time - presses[1].xbutton.time, 400u);
    EXPECT_LT(presses[3].xbutton.time - presses[2].xbutton.time, 400u);
    // Releases follow their own presses; nothing overtakes the held-back press.
    std::vector<int> order;
    for (const XEvent& e : recorder->events()) {
        if (e.type == ButtonPress || e.type == ButtonRelease) order.push_back(e.type);
    }
    EXPECT_EQ(order, (std::vector<int>{ButtonPress, ButtonRelease, ButtonPress, ButtonRelease, ButtonPress,
                                       ButtonRelease, ButtonPress, ButtonRelease}));
}

TEST_F(XTestPosterTest, WheelLinesBecomeWheelButtonsPositiveUp) {
    // A wheel of 2 lines up gives six presses of button 4, and 1 line down gives three of button
    // 5, so nine in all with positive meaning up.
    apply({CI::Wheel{0.5, 0.5, 2}, CI::Wheel{0.5, 0.5, -1}});
    ASSERT_TRUE(recorder->waitForCount(ButtonRelease, 9));
    const auto presses = recorder->ofType(ButtonPress);
    ASSERT_EQ(presses.size(), 9u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(presses[i].xbutton.button, 4u) << i;
    for (std::size_t i = 6; i < 9; ++i) EXPECT_EQ(presses[i].xbutton.button, 5u) << i;
    EXPECT_EQ(presses[0].xbutton.x_root, 1920);
    EXPECT_EQ(presses[0].xbutton.y_root, 500);
}

TEST_F(XTestPosterTest, HorizontalLinesBecomeWheelButtonsSixAndSeven) {
    // Posted straight to the poster, a horizontal line is one press here: +1 gives one press of
    // button 6, and -2 gives two of button 7.
    poster->post(ScrollEvent{{1300, 200}, 0, 1});
    poster->post(ScrollEvent{{1300, 200}, 0, -2});
    ASSERT_TRUE(recorder->waitForCount(ButtonRelease, 3));
    const auto presses = recorder->ofType(ButtonPress);
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].xbutton.button, 6u);
    EXPECT_EQ(presses[1].xbutton.button, 7u);
    EXPECT_EQ(presses[2].xbutton.button, 7u);
}

TEST_F(XTestPosterTest, ShortcutsArriveWithTheirModifiersWhichAreReleasedAfterwards) {
    struct Case {
        CI::Key key;
        KeySym keysym;
        unsigned int modifiers;
    };
    // Judging by the expected masks, the Key flags read as control, shift and alt in that order.
    const Case cases[] = {
        {{"c", true, false, false}, XK_c, ControlMask},
        {{"F5", false, false, true}, XK_F5, Mod1Mask},
        {{"Tab", false, true, false}, XK_Tab, ShiftMask},
        {{"ArrowLeft", true, true, false}, XK_Left, ControlMask | ShiftMask},
        {{"Enter", false, false, false}, XK_Return, 0},
    };
    for (const auto& c : cases) {
        // Clearing the recorder lets each case see only its own key events.
        recorder->clear();
        apply({c.key});
        const auto released = [&] {
            for (const XEvent& e : recorder->ofType(KeyRelease)) {
                if (keysymOf(e) == c.keysym) return true;
            }
            return false;
        };
        ASSERT_TRUE(test::waitFor(released)) << c.key.name;
        // Waiting until no key is down, modifiers included, keeps a modifier from one case leaking
        // into the next.
        ASSERT_TRUE(test::waitFor([&] { return recorder->keysDown().empty(); })) << c.key.name;
        bool pressed = false;
        for (const XEvent& e : recorder->ofType(KeyPress)) {
            if (keysymOf(e) != c.keysym) continue;
            pressed = true;
            // Only Control, Alt and Shift are compared, so a lock bit or another modifier in the
            // state does not fail the case.
            EXPECT_EQ(e.xkey.state & (ControlMask | Mod1Mask | ShiftMask), c.modifiers) << c.key.name;
        }
        EXPECT_TRUE(pressed) << c.key.name;
    }
}

TEST_F(XTestPosterTest, ReleaseAllLeavesNoButtonAndNoKeyDown) {
    // Held by the staff member through the injector...
    apply({CI::Down{0.2, 0.2, B::left}, CI::Down{0.2, 0.2, B::right}});
    poster->post(KeyEvent{48, true, EventFlags::shift | EventFlags::control, {}});
    // ...and by another client behind the poster's back.
    ::Display* other = recorder->display();
    // Button 2, Alt_L and z are pressed from the recorder's own connection, so releaseAll must
    // clear what the server holds and not only what the poster sent.
    XTestFakeButtonEvent(other, 2, True, CurrentTime);
    XTestFakeKeyEvent(other, XKeysymToKeycode(other, XK_Alt_L), True, CurrentTime);
    XTestFakeKeyEvent(other, XKeysymToKeycode(other, XK_z), True, CurrentTime);
    XSync(other, False);
    ASSERT_TRUE(test::waitFor([&] {
        // Five keys down are key 48 with its Shift and Control, plus Alt_L and z.
        return recorder->buttonsDown() == (Button1Mask | Button2Mask | Button3Mask) && recorder->keysDown().size() == 5u;
    }));

    injector->releaseAll();
    EXPECT_TRUE(nothingHeld());

    // Releasing again is harmless.
    injector->releaseAll();
    // A second releaseAll with nothing held must neither fail nor leave anything pressed.
    EXPECT_TRUE(nothingHeld());
}

TEST_F(XTestPosterTest, InputHeldBackKeepsItsOrder) {
    // The second click is held back for the double-click time; everything after waits behind it.
    apply({CI::Click{0.5, 0.5, B::left}, CI::Click{0.5, 0.5, B::left}, CI::Down{0.8, 0.8, B::left}});
    poster->post(KeyEvent{48, true, EventFlags::shift, {}});
    poster->post(KeyEvent{48, false, EventFlags::shift, {}});
    apply({CI::Up{0.8, 0.8, B::left}, CI::Click{0.1, 0.1, B::right}});

    // Four releases come from the two clicks, the Up and the right click.
    ASSERT_TRUE(recorder->waitForCount(ButtonRelease, 4));
    std::vector<std::pair<int, unsigned int>> order;
    for (const XEvent& e : recorder->events()) {
        if (e.type == ButtonPress || e.type == ButtonRelease) order.emplace_back(e.type, e.xbutton.button);
        if (e.type == KeyPress || e.type == KeyRelease) order.emplace_back(e.type, 0);
    }
    // The Down's press goes out before the shortcut, whose presses and releases nest inside the
    // held button. The Up's release and then the right click come last, so nothing overtook the
    // held-back second click.
    EXPECT_EQ(order, (std::vector<std::pair<int, unsigned int>>{
                         {ButtonPress, 1}, {ButtonRelease, 1}, {ButtonPress, 1}, {ButtonRelease, 1},
                         {ButtonPress, 1}, {KeyPress, 0}, {KeyPress, 0}, {KeyRelease, 0}, {KeyRelease, 0},
                         {ButtonRelease, 1}, {ButtonPress, 3}, {ButtonRelease, 3}}));
    EXPECT_TRUE(nothingHeld());
}

TEST_F(XTestPosterTest, InputStillWaitingWhenControlEndsNeverReachesTheServer) {
    test::RecordingXClient record(server.display());
    ASSERT_TRUE(record.recording());
    // Clicks the poster holds apart for the double-click time, a button pressed and a shortcut behind them:
    // when control ends, only the first click can have gone out, and the poster is waiting on the second.
    apply({CI::Click{0.5, 0.5, B::left}, CI::Click{0.5, 0.5, B::left}, CI::Click{0.5, 0.5, B::left},
           CI::Down{0.8, 0.8, B::left}});
    poster->post(KeyEvent{48, true, EventFlags::shift | EventFlags::control, {}});
    poster->post(KeyEvent{48, false, EventFlags::shift | EventFlags::control, {}});
    // Stands for the end of control while the poster still holds back the second click and
    // everything queued behind it.
    injector->releaseAll();
    // Control granted again: what is posted after the end arrives.
    apply({CI::Click{0.1, 0.1, B::right}});

    ASSERT_TRUE(test::waitFor([&] {
        const auto events = record.pressesAndReleases();
        // Detail 3 is the right button. Its release is the last thing posted, so everything before
        // it has had its chance to arrive.
        return !events.empty() && events.back().type == ButtonRelease && events.back().detail == 3;
    }));
    const auto events = record.pressesAndReleases();
    int leftPresses = 0;
    for (const auto& e : events) {
        EXPECT_NE(e.type, KeyPress) << test::describe(events);
        if (e.type == ButtonPress && e.detail == 1) ++leftPresses;
    }
    // At most the first left click went out. The later clicks, the Down and the shortcut were
    // dropped, though the right click posted after releaseAll still arrived.
    EXPECT_LE(leftPresses, 1) << test::describe(events);
    EXPECT_TRUE(nothingHeld());
}

TEST_F(XTestPosterTest, ClosingThePosterDropsWhatWaitsAndLeavesNothingDown) {
    // Clicks held back for more than a second, a button and a key left down behind them, and no release:
    // the agent quits while control runs.
    for (int i = 0; i < 5; ++i) apply({CI::Click{0.5, 0.5, B::left}});
    apply({CI::Down{0.8, 0.8, B::right}});
    // Key code 0 is pressed with Control and never released, so closing is the only thing that can
    // let it go.
    poster->post(KeyEvent{0, true, EventFlags::control, {}});
    // The first click's release shows the poster was already sending when it is closed.
    ASSERT_TRUE(recorder->waitForCount(ButtonRelease, 1));
    injector.reset();
    poster.reset();

    // With the clicks held more than 400 ms apart, five of them take well over a second, so fewer
    // than five presses show the rest were dropped at the close.
    EXPECT_LT(recorder->count(ButtonPress), 5) << "only what went out before the close";
    // The key sat behind the held-back clicks, so it never reached the server, not even as a press
    // that was later released.
    EXPECT_EQ(recorder->count(KeyPress), 0);
    EXPECT_TRUE(nothingHeld());
}

// What a client makes of the key presses it received: their characters in order, modifiers left out.
std::u32string typedText(const std::vector<XEvent>& presses) {
    std::u32string out;
    // Each event is copied because XLookupString takes a non-const pointer to it.
    for (XEvent e : presses) {
        char buffer[16];
        KeySym sym = NoSymbol;
        XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
        // Shift and other modifier presses are skipped, so "W" and "C" count as one character
        // each.
        if (IsModifierKey(sym)) continue;
        // Keysyms below 0x100 equal their Latin-1 character. Keysyms with 0x01 in the top byte
        // carry the code point in their low 24 bits, so 0x1001EBF gives U+1EBF. Anything else
        // becomes '?', which fails the comparison.
        if (sym < 0x100) {
            out.push_back(static_cast<char32_t>(sym));
        } else if ((sym & 0xFF000000) == 0x01000000) {
            out.push_back(static_cast<char32_t>(sym & 0xFFFFFF));
        } else {
            out.push_back(U'?');
        }
    }
    return out;
}

TEST_F(XTestPosterTest, TextAndKeysArriveAsSentWhateverTheLocksAndTheLocksStay) {
    ::Display* d = recorder->display();
    const unsigned int numLock = XkbKeysymToModifiers(d, XK_Num_Lock);
    ASSERT_NE(numLock, 0u);
    const auto locked = [&] {
        XkbStateRec state{};
        XkbGetState(d, XkbUseCoreKbd, &state);
        return state.locked_mods & (LockMask | numLock);
    };
    // All four combinations of Caps Lock and Num Lock are tried, and the poster must type the same
    // text under each.
    for (const unsigned int locks : {0u, unsigned(LockMask), numLock, LockMask | numLock}) {
        // Only the bits in the first mask are changed, to the values in the second, so other
        // locked modifiers are untouched.
        XkbLockModifiers(d, XkbUseCoreKbd, LockMask | numLock, locks);
        XSync(d, False);
        ASSERT_EQ(locked(), locks);
        recorder->clear();

        apply({CI::Text{"hello World 123 \u1EBF\u1EBE!"}, CI::Key{"a", false, false, false}, CI::Key{"7", false, false, false},
               CI::Key{"C", true, false, false}});
        ASSERT_TRUE(test::waitFor([&] {
            const auto releases = recorder->ofType(KeyRelease);
            return std::any_of(releases.begin(), releases.end(), [&](const XEvent& e) { return keysymOf(e) == XK_c; });
        })) << locks;
        ASSERT_TRUE(nothingHeld()) << locks;
        // The control-C reads as c, since modifiers do not change the keysym that XLookupString
        // gives here.
        EXPECT_EQ(typedText(recorder->ofType(KeyPress)), U"hello World 123 \u1EBF\u1EBE!a7c") << locks;
        for (const XEvent& e : recorder->ofType(KeyPress)) {
            // No press carries either lock bit, so letters keep their case and digits are not read
            // as keypad keys, whatever was locked before.
            EXPECT_EQ(e.xkey.state & (LockMask | numLock), 0u) << locks << " " << e.xkey.keycode;
        }
        // The locks the test set must be back once typing ends.
        EXPECT_TRUE(test::waitFor([&] { return locked() == locks; })) << locks;
    }
    // Leaves both locks off on the recorder's connection.
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask | numLock, 0);
    XSync(d, False);
}

// Keycodes with sym in some column; for NoSymbol, keycodes with nothing in any column.
std::set<int> keycodesWith(::Display* d, KeySym sym) {
    int minKeycode = 0, maxKeycode = 0, per = 0;
    XDisplayKeycodes(d, &minKeycode, &maxKeycode);
    // The mapping has per keysyms for each keycode, so keycode k starts (k - minKeycode) * per
    // entries in.
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &per);
    std::set<int> out;
    for (int k = minKeycode; k <= maxKeycode; ++k) {
        const KeySym* syms = map + (k - minKeycode) * per;
        const bool match = sym == NoSymbol ? std::all_of(syms, syms + per, [](KeySym s) { return s == NoSymbol; })
                                           : std::find(syms, syms + per, sym) != syms + per;
        if (match) out.insert(k);
    }
    XFree(map);
    return out;
}

TEST_F(XTestPosterTest, TypedCharactersGoThroughSpareKeycodesThatAreEmptiedAfterwards) {
    ::Display* d = recorder->display();
    // Before posting, no keycode holds ế, so any keycode found later was lent by the poster.
    ASSERT_TRUE(keycodesWith(d, 0x1001EBF).empty());
    const auto emptyBefore = keycodesWith(d, NoSymbol);

    // A single KeyEvent carries three characters. ế and the emoji are each checked for a lent
    // keycode of their own.
    poster->post(KeyEvent{0, true, 0, u"\u1EBFa\U0001F600"});
    poster->post(KeyEvent{0, false, 0, u"\u1EBFa\U0001F600"});
    ASSERT_TRUE(recorder->waitForCount(KeyRelease, 3));
    const auto lent = keycodesWith(d, 0x1001EBF);
    ASSERT_EQ(lent.size(), 1u);
    EXPECT_EQ(keycodesWith(d, 0x101F600).size(), 1u);
    const auto presses = recorder->ofType(KeyPress);
    ASSERT_EQ(presses.size(), 3u);
    // The press uses the lent keycode, and no Shift, Control or Alt is added for it.
    EXPECT_EQ(static_cast<int>(presses[0].xkey.keycode), *lent.begin());
    EXPECT_EQ(presses[0].xkey.state & (ShiftMask | ControlMask | Mod1Mask), 0u);

    // One millisecond short of restoreDelay, the lent keycode still holds ế. At restoreDelay the
    // empty keycodes are as they were before.
    queue->advance(XTestEventPoster::restoreDelay - std::chrono::milliseconds(1));
    XSync(d, False);
    EXPECT_EQ(keycodesWith(d, 0x1001EBF), lent);
    queue->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(test::waitFor([&] { return keycodesWith(d, NoSymbol) == emptyBefore; }));
    EXPECT_TRUE(keycodesWith(d, 0x1001EBF).empty());
    EXPECT_TRUE(keycodesWith(d, 0x101F600).empty());
}

TEST_F(XTestPosterTest, AFloodOfDistinctCharactersIsCutNotQueuedWithoutEnd) {
    // 1000 different ideographs: far more keymap changes than clients could follow.
    std::u16string chunk;
    // One thousand distinct ideographs go out as 50 press-and-release pairs of 20 characters each.
    for (char16_t c = 0x4E00; c < 0x4E00 + 1000; ++c) {
        chunk.push_back(c);
        if (chunk.size() == 20) {
            poster->post(KeyEvent{0, true, 0, chunk});
            poster->post(KeyEvent{0, false, 0, chunk});
            chunk.clear();
        }
    }
    // A click after the flood arrives once the server has handled everything before it.
    apply({CI::Click{0.5, 0.5, B::left}});
    ASSERT_TRUE(recorder->waitForCount(ButtonRelease, 1));
    const int typed = recorder->count(KeyPress);
    EXPECT_GT(typed, 0);
    // The poster cut the flood rather than queueing every keymap change, and it still typed part
    // of it. The click posted after the flood arrived behind whatever was kept.
    EXPECT_LT(typed, 1000);
    EXPECT_TRUE(nothingHeld());
}

TEST_F(XTestPosterTest, ClosingThePosterEmptiesLentKeycodes) {
    ::Display* d = recorder->display();
    poster->post(KeyEvent{0, true, 0, u"\u00FE\u0111"});
    ASSERT_TRUE(recorder->waitForCount(KeyRelease, 2));
    injector.reset();
    poster.reset();
    // Only đ is checked, in its Unicode keysym form U+0111. þ has a Latin-1 keysym of its own.
    EXPECT_TRUE(test::waitFor([&] { return keycodesWith(d, 0x1000111).empty(); }));
}

TEST_F(XTestPosterTest, OutOfRangePointsAreClampedNotFatal) {
    // Coordinates of ±1e12 and NaN must be clamped onto the screen rather than crash the poster or
    // the X call.
    poster->post(MouseEvent{MouseEventKind::mouseMoved, {1e12, -1e12}, leftButton, std::nullopt});
    poster->post(MouseEvent{MouseEventKind::mouseMoved, {std::nan(""), 5}, leftButton, std::nullopt});
    // A scroll of two billion lines.
    poster->post(ScrollEvent{{10, 10}, 2'000'000'000, 0});
    // A hundred wheel releases show the poster went on working after the out-of-range moves.
    ASSERT_TRUE(recorder->waitForCount(ButtonRelease, 100));
    injector->releaseAll();
    EXPECT_TRUE(nothingHeld());
}

// The desktop may go away under a running agent (a crashed X server, a killed Xvfb): the poster's thread
// must neither end the process nor hang, whatever it was asked to do after.
TEST(XTestPosterLost, AServerThatGoesAwayEndsNeitherTheProcessNorTheClose) {
    test::XvfbServer server;
    ASSERT_TRUE(server.running());
    auto queue = std::make_shared<ManualQueue>();
    auto poster = XTestEventPoster::open(queue, server.display());
    ASSERT_TRUE(poster);
    poster->post(KeyEvent{0, true, 0, u"\u1EBF"});
    poster->post(MouseEvent{MouseEventKind::leftMouseDown, {10, 10}, leftButton, 1});
    // The server dies with a lent keycode and a button still down, so the later posts, releaseAll
    // and the restore all meet a dead connection.
    server.kill();
    poster->post(MouseEvent{MouseEventKind::mouseMoved, {20, 20}, leftButton, std::nullopt});
    poster->post(KeyEvent{0, true, 0, u"\u1EC7a"});
    poster->releaseAll();
    // Runs the keycode restore on the dead connection as well.
    queue->advance(XTestEventPoster::restoreDelay);
    // Closing must return and join the poster's thread, with the process still alive.
    poster.reset();
    // Closing did not give up waiting on the thread, which said so in the log if it did.
    EXPECT_EQ(AgentLog::shared().allLines().find("không nhận hết"), std::string::npos);
}

}  // namespace
}  // namespace ondrava
