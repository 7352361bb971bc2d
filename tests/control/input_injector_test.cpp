#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/control/InputInjector.h"
#include "fakes/RecordingEventPoster.h"

namespace ondrava {

void PrintTo(const MouseEvent& e, std::ostream* os) {
    *os << "mouse(kind " << static_cast<int>(e.kind) << " at " << e.location.x << "," << e.location.y << " button "
        << e.button << " clickState " << (e.clickState ? std::to_string(*e.clickState) : "-") << ")";
}
void PrintTo(const KeyEvent& e, std::ostream* os) {
    *os << "key(" << e.keyCode << (e.down ? " down" : " up") << " flags 0x" << std::hex << e.flags << std::dec
        << " units " << e.unicode.size() << ")";
}
void PrintTo(const ScrollEvent& e, std::ostream* os) {
    *os << "scroll(" << e.lines << "," << e.horizontalLines << " at " << e.location.x << "," << e.location.y << ")";
}

namespace {

using K = MouseEventKind;
using CI = ControlInput;
using B = CI::Button;

constexpr std::optional<std::int64_t> noState;

MouseEvent mouse(K kind, double x, double y, int button = leftButton, std::optional<std::int64_t> clickState = noState) {
    return {kind, {x, y}, button, clickState};
}

class InputInjectorTest : public testing::Test {
protected:
    // 1001 x 501 points at (100, 50): normalised 0.5 lands on whole points.
    const DisplayRect display{100, 50, 1001, 501};

    std::shared_ptr<RecordingEventPoster> poster = std::make_shared<RecordingEventPoster>();
    std::shared_ptr<FakeActiveApplication> active = std::make_shared<FakeActiveApplication>();
    InputInjector injector{poster, active};

    std::vector<InputEvent> apply(std::initializer_list<CI::Action> actions) {
        for (const auto& a : actions) injector.apply(CI{a}, display);
        return poster->take();
    }
    void ownWindow(GlobalRect r) {
        injector.ownWindowRects = [r] { return std::vector<GlobalRect>{r}; };
    }
};

TEST_F(InputInjectorTest, PointerInputsBecomeMouseEventsAtTheirDisplayPoints) {
    struct Case {
        const char* name;
        std::vector<CI::Action> inputs;
        std::vector<InputEvent> expected;
    };
    const Case cases[] = {
        {"move", {CI::Move{0.5, 0.5}}, {mouse(K::mouseMoved, 600, 300)}},
        {"left drag",
         {CI::Down{0, 0, B::left}, CI::Move{0.5, 0.5}, CI::Up{1, 1, B::left}, CI::Move{0, 1}},
         {mouse(K::leftMouseDown, 100, 50), mouse(K::leftMouseDragged, 600, 300), mouse(K::leftMouseUp, 1100, 550),
          mouse(K::mouseMoved, 100, 550)}},
        {"right drag",
         {CI::Down{0, 0, B::right}, CI::Move{0.5, 0}, CI::Up{0.5, 0, B::right}},
         {mouse(K::rightMouseDown, 100, 50, rightButton), mouse(K::rightMouseDragged, 600, 50, rightButton),
          mouse(K::rightMouseUp, 600, 50, rightButton)}},
        {"both buttons held drag as left with button number 1",
         {CI::Down{0, 0, B::left}, CI::Down{0, 0, B::right}, CI::Move{1, 0}, CI::Up{1, 0, B::left},
          CI::Move{0, 0}},
         {mouse(K::leftMouseDown, 100, 50), mouse(K::rightMouseDown, 100, 50, rightButton),
          mouse(K::leftMouseDragged, 1100, 50, rightButton), mouse(K::leftMouseUp, 1100, 50),
          mouse(K::rightMouseDragged, 100, 50, rightButton)}},
        {"up of a button not held", {CI::Up{0.5, 0.5, B::left}}, {}},
        {"click",
         {CI::Click{0.5, 0.5, B::left}},
         {mouse(K::leftMouseDown, 600, 300, leftButton, 1), mouse(K::leftMouseUp, 600, 300, leftButton, 1)}},
        {"right click",
         {CI::Click{0, 0, B::right}},
         {mouse(K::rightMouseDown, 100, 50, rightButton, 1), mouse(K::rightMouseUp, 100, 50, rightButton, 1)}},
        {"double click",
         {CI::DoubleClick{1, 1, B::left}},
         {mouse(K::leftMouseDown, 1100, 550, leftButton, 1), mouse(K::leftMouseUp, 1100, 550, leftButton, 1),
          mouse(K::leftMouseDown, 1100, 550, leftButton, 2), mouse(K::leftMouseUp, 1100, 550, leftButton, 2)}},
        {"wheel down", {CI::Wheel{0.5, 0.5, -2}}, {mouse(K::mouseMoved, 600, 300), ScrollEvent{{600, 300}, -6, 0}}},
        {"wheel up", {CI::Wheel{0, 0, 10}}, {mouse(K::mouseMoved, 100, 50), ScrollEvent{{100, 50}, 30, 0}}},
    };
    for (const auto& c : cases) {
        InputInjector fresh{poster, active};
        for (const auto& a : c.inputs) fresh.apply(CI{a}, display);
        EXPECT_EQ(poster->take(), c.expected) << c.name;
    }
}

TEST_F(InputInjectorTest, KeysCarryTheirCodeAndModifierFlags) {
    struct Case {
        CI::Key key;
        std::uint16_t code;
        std::uint64_t flags;
    };
    const Case cases[] = {
        {{"c", true, false, false}, 8, EventFlags::command},
        {{"C", true, true, false}, 8, EventFlags::command | EventFlags::shift},
        {{"Tab", true, true, false}, 48, EventFlags::control | EventFlags::shift},
        {{"F5", false, false, true}, 96, EventFlags::option},
        {{"F5", false, true, true}, 96, EventFlags::option | EventFlags::shift},
        {{"Enter", false, false, false}, 36, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply({c.key}), (std::vector<InputEvent>{KeyEvent{c.code, true, c.flags, {}},
                                                           KeyEvent{c.code, false, c.flags, {}}}))
            << c.key.name;
    }
}

TEST_F(InputInjectorTest, TextIsTypedInChunksOfTwentyUnits) {
    const auto events = apply({CI::Text{std::string(45, 'x')}});
    const std::u16string twenty(20, u'x');
    const std::u16string five(5, u'x');
    EXPECT_EQ(events, (std::vector<InputEvent>{KeyEvent{0, true, 0, twenty}, KeyEvent{0, false, 0, twenty},
                                               KeyEvent{0, true, 0, twenty}, KeyEvent{0, false, 0, twenty},
                                               KeyEvent{0, true, 0, five}, KeyEvent{0, false, 0, five}}));
}

TEST_F(InputInjectorTest, TextKeepsCharactersWholeAcrossChunks) {
    const auto events = apply({CI::Text{std::string(19, 'a') + "\xF0\x9F\x98\x80"}});
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::get<KeyEvent>(events[2]).unicode, u"\U0001F600");
}

TEST_F(InputInjectorTest, KeysAndTextAreDroppedWhileTheAgentIsActive) {
    active->active = true;
    EXPECT_TRUE(apply({CI::Key{"c", true, false, false}, CI::Text{"hello"}}).empty());
    EXPECT_EQ(apply({CI::Move{0, 0}}).size(), 1u);
    active->active = false;
    EXPECT_EQ(apply({CI::Text{"hello"}}).size(), 2u);
}

TEST_F(InputInjectorTest, PressesOnOwnWindowsAreRefused) {
    ownWindow({500, 250, 200, 100});  // holds (600, 300), the display's centre
    EXPECT_TRUE(apply({CI::Down{0.5, 0.5, B::left}, CI::Up{0.5, 0.5, B::left}}).empty());
    EXPECT_TRUE(apply({CI::Click{0.5, 0.5, B::left}, CI::DoubleClick{0.5, 0.5, B::right}}).empty());
    // The dropped press never entered the held buttons: a later move is no drag.
    EXPECT_EQ(apply({CI::Move{0, 0}}), (std::vector<InputEvent>{mouse(K::mouseMoved, 100, 50)}));
    // The pointer may still pass and scroll over them.
    EXPECT_EQ(apply({CI::Move{0.5, 0.5}, CI::Wheel{0.5, 0.5, 1}}),
              (std::vector<InputEvent>{mouse(K::mouseMoved, 600, 300), mouse(K::mouseMoved, 600, 300),
                                       ScrollEvent{{600, 300}, 3, 0}}));
}

TEST_F(InputInjectorTest, OwnWindowEdgesFollowTheRectangleRule) {
    ownWindow({600, 300, 100, 100});
    struct Case {
        double nx, ny;
        bool refused;
    };
    // (600, 300) is the top-left corner: inside. (700, 400) is past the right and bottom edges: outside.
    const Case cases[] = {{0.5, 0.5, true}, {0.6, 0.5, false}, {0.5, 0.7, false}, {0.499, 0.5, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(apply({CI::Click{c.nx, c.ny, B::left}}).empty(), c.refused) << c.nx << "," << c.ny;
    }
}

TEST_F(InputInjectorTest, AnUpIsPostedOverOwnWindowsWhenTheDragBeganElsewhere) {
    ownWindow({500, 250, 200, 100});
    EXPECT_EQ(apply({CI::Down{0, 0, B::left}, CI::Move{0.5, 0.5}, CI::Up{0.5, 0.5, B::left}}),
              (std::vector<InputEvent>{mouse(K::leftMouseDown, 100, 50), mouse(K::leftMouseDragged, 600, 300),
                                       mouse(K::leftMouseUp, 600, 300)}));
}

TEST_F(InputInjectorTest, OwnWindowsAreAskedAfreshForEveryPress) {
    std::vector<GlobalRect> rects;
    int asked = 0;
    injector.ownWindowRects = [&] {
        ++asked;
        return rects;
    };
    EXPECT_EQ(apply({CI::Click{0.5, 0.5, B::left}}).size(), 2u);
    rects.push_back({0, 0, 5000, 5000});
    EXPECT_TRUE(apply({CI::Click{0.5, 0.5, B::left}}).empty());
    EXPECT_EQ(asked, 2);
}

TEST_F(InputInjectorTest, ReleaseAllLetsGoOfHeldButtonsAtTheLastPoint) {
    apply({CI::Down{0, 0, B::left}, CI::Down{0, 0, B::right}, CI::Wheel{0.5, 0.5, 1}});
    injector.releaseAll();
    auto events = poster->take();
    ASSERT_EQ(events.size(), 2u);
    const std::vector<InputEvent> oneOrder{mouse(K::leftMouseUp, 600, 300),
                                           mouse(K::rightMouseUp, 600, 300, rightButton)};
    const std::vector<InputEvent> otherOrder{oneOrder[1], oneOrder[0]};
    EXPECT_TRUE(events == oneOrder || events == otherOrder);
    EXPECT_EQ(poster->releaseAllCalls, 1);

    injector.releaseAll();
    EXPECT_TRUE(poster->take().empty());
    EXPECT_EQ(poster->releaseAllCalls, 2);
    // Nothing is held any more: a move is no drag and an up posts nothing.
    EXPECT_EQ(apply({CI::Move{0, 0}, CI::Up{0, 0, B::left}}), (std::vector<InputEvent>{mouse(K::mouseMoved, 100, 50)}));
}

TEST_F(InputInjectorTest, ReleaseAllUsesThePositionOfTheLastMove) {
    apply({CI::Down{0, 0, B::left}, CI::Move{1, 1}});
    injector.releaseAll();
    EXPECT_EQ(poster->take(), (std::vector<InputEvent>{mouse(K::leftMouseUp, 1100, 550)}));
}

TEST_F(InputInjectorTest, ReleaseAllBeforeAnyInputUsesTheOrigin) {
    injector.releaseAll();
    EXPECT_TRUE(poster->take().empty());
    EXPECT_EQ(poster->releaseAllCalls, 1);
}

}  // namespace
}  // namespace ondrava
