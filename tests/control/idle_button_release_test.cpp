#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/control/IdleButtonRelease.h"
#include "fakes/ManualQueue.h"
#include "fakes/RecordingEventPoster.h"

namespace ondrava {
namespace {

using K = MouseEventKind;
using std::chrono::milliseconds;

MouseEvent mouse(K kind, double x, int button = leftButton) { return MouseEvent{kind, {x, 10}, button, std::nullopt}; }

// One step: time passes, then an event is posted (none: only time passes).
struct Step {
    milliseconds after;
    std::optional<InputEvent> event;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<InputEvent> reached;  // what the wrapped poster got, in order
};

const milliseconds still = std::chrono::duration_cast<milliseconds>(IdleButtonRelease::stillLimit);
const milliseconds refusal = std::chrono::duration_cast<milliseconds>(IdleButtonRelease::refusal);
const milliseconds justUnder = still - milliseconds(1);

class IdleButtonReleaseTable : public testing::TestWithParam<Case> {};

TEST_P(IdleButtonReleaseTable, LetsGoOfAStillHeldButtonOnly) {
    auto queue = std::make_shared<ManualQueue>();
    auto inner = std::make_shared<RecordingEventPoster>();
    IdleButtonRelease poster(inner, queue);
    for (const Step& s : GetParam().steps) {
        queue->advance(s.after);
        if (s.event) poster.post(*s.event);
    }
    queue->advance(std::chrono::seconds(10));
    EXPECT_EQ(inner->events, GetParam().reached) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdleButtonReleaseTable,
    testing::Values(
        Case{"a click is left alone",
             {{{}, mouse(K::leftMouseDown, 1)}, {{}, mouse(K::leftMouseUp, 1)}},
             {mouse(K::leftMouseDown, 1), mouse(K::leftMouseUp, 1)}},
        Case{"held still: let go where the pointer is; the staff side's own release goes no further",
             {{{}, mouse(K::leftMouseDown, 1)}, {still, mouse(K::leftMouseUp, 1)}},
             {mouse(K::leftMouseDown, 1), mouse(K::leftMouseUp, 1)}},
        Case{"a drag that keeps moving is kept, then let go once still",
             {{{}, mouse(K::rightMouseDown, 1, rightButton)},
              {justUnder, mouse(K::rightMouseDragged, 2, rightButton)},
              {justUnder, mouse(K::rightMouseDragged, 3, rightButton)}},
             {mouse(K::rightMouseDown, 1, rightButton), mouse(K::rightMouseDragged, 2, rightButton),
              mouse(K::rightMouseDragged, 3, rightButton), mouse(K::rightMouseUp, 3, rightButton)}},
        Case{"drags that do not move count as still",
             {{{}, mouse(K::leftMouseDown, 1)},
              {justUnder, mouse(K::leftMouseDragged, 1)},
              {milliseconds(1), mouse(K::leftMouseDragged, 1)}},
             {mouse(K::leftMouseDown, 1), mouse(K::leftMouseDragged, 1), mouse(K::leftMouseUp, 1),
              mouse(K::leftMouseDragged, 1)}},
        Case{"presses are refused for a while after a let-go, with their releases",
             {{{}, mouse(K::leftMouseDown, 1)},
              {still, mouse(K::leftMouseDown, 1)},
              {{}, mouse(K::leftMouseUp, 1)},
              {refusal - milliseconds(1), mouse(K::rightMouseDown, 1, rightButton)},
              {{}, mouse(K::rightMouseUp, 1, rightButton)},
              {milliseconds(1), mouse(K::leftMouseDown, 2)},
              {{}, mouse(K::leftMouseUp, 2)}},
             {mouse(K::leftMouseDown, 1), mouse(K::leftMouseUp, 1), mouse(K::leftMouseDown, 2),
              mouse(K::leftMouseUp, 2)}},
        Case{"keys and the wheel pass and do not keep a button held",
             {{{}, mouse(K::leftMouseDown, 1)},
              {justUnder, KeyEvent{0, true, 0, u"a"}},
              {{}, ScrollEvent{{1, 10}, 1, 0}}},
             {mouse(K::leftMouseDown, 1), KeyEvent{0, true, 0, u"a"}, ScrollEvent{{1, 10}, 1, 0},
              mouse(K::leftMouseUp, 1)}}));

TEST(IdleButtonRelease, ReleaseAllEndsTheWatchAndTheRefusal) {
    auto queue = std::make_shared<ManualQueue>();
    auto inner = std::make_shared<RecordingEventPoster>();
    IdleButtonRelease poster(inner, queue);
    poster.post(mouse(K::leftMouseDown, 1));
    poster.releaseAll();
    queue->advance(IdleButtonRelease::stillLimit * 2);
    EXPECT_EQ(inner->take(), (std::vector<InputEvent>{mouse(K::leftMouseDown, 1)}));
    EXPECT_EQ(inner->releaseAllCalls, 1);

    poster.post(mouse(K::leftMouseDown, 1));
    queue->advance(IdleButtonRelease::stillLimit);
    poster.releaseAll();
    poster.post(mouse(K::leftMouseDown, 2));
    EXPECT_EQ(inner->take(), (std::vector<InputEvent>{mouse(K::leftMouseDown, 1), mouse(K::leftMouseUp, 1),
                                                      mouse(K::leftMouseDown, 2)}));
}

}  // namespace
}  // namespace ondrava
