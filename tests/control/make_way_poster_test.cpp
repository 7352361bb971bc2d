// The poster that asks an obstacle of ours out of the way of the staff member's presses: what waits for the
// desktop to see it gone, what goes at once, when it comes back, and that releaseAll drops what waits.
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/control/MakeWayPoster.h"
#include "fakes/ManualQueue.h"
#include "fakes/RecordingEventPoster.h"

namespace ondrava {
namespace {

using K = MouseEventKind;

MouseEvent mouse(K kind, double x) { return MouseEvent{kind, {x, 10}, leftButton, std::nullopt}; }

class MakeWayPosterTest : public testing::Test {
protected:
    // An obstacle that shows until asked away, and again once back.
    MakeWayPoster::Way way() {
        return {[this] {
                    return std::exchange(showing, false);
                },
                [this] {
                    showing = true;
                }};
    }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<RecordingEventPoster> inner = std::make_shared<RecordingEventPoster>();
    bool showing = true;
    MakeWayPoster poster{inner, queue, way()};
};

TEST_F(MakeWayPosterTest, APressWaitsForTheObstacleToGoAndEverythingAfterItKeepsItsOrder) {
    struct Case {
        const char* what;
        InputEvent first;
        bool waits;
    };
    const Case cases[] = {
        {"a press", mouse(K::leftMouseDown, 5), true},
        {"a right press", mouse(K::rightMouseDown, 5), true},
        {"a scroll", ScrollEvent{{5, 10}, 2, 0}, true},
        {"a move goes past it", mouse(K::mouseMoved, 5), false},
        {"a key goes past it", KeyEvent{0, true, 0, u"a"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        showing = true;
        poster.post(c.first);
        poster.post(mouse(K::mouseMoved, 6));
        if (c.waits) {
            EXPECT_FALSE(showing);
            EXPECT_TRUE(inner->events.empty()) << "the desktop has yet to see the obstacle gone";
            queue->advance(MakeWayPoster::settle);
        }
        EXPECT_EQ(inner->take(), (std::vector<InputEvent>{c.first, mouse(K::mouseMoved, 6)}));
        queue->advance(MakeWayPoster::away);
        EXPECT_TRUE(showing) << "the obstacle comes back";
    }
}

TEST_F(MakeWayPosterTest, TheObstacleStaysAwayThroughABurstOfClicksAndComesBackAfterTheLast) {
    poster.post(mouse(K::leftMouseDown, 5));
    queue->advance(MakeWayPoster::settle);
    poster.post(mouse(K::leftMouseUp, 5));
    queue->advance(MakeWayPoster::away / 2);
    poster.post(mouse(K::leftMouseDown, 7));
    EXPECT_EQ(inner->take().size(), 3u) << "with the obstacle gone already nothing waits";
    queue->advance(MakeWayPoster::away / 2);
    poster.post(mouse(K::leftMouseUp, 7));
    queue->advance(MakeWayPoster::away - std::chrono::milliseconds(1));
    EXPECT_FALSE(showing);
    queue->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(showing);
}

TEST_F(MakeWayPosterTest, ReleaseAllDropsWhatWaitsAndBringsTheObstacleBack) {
    poster.post(mouse(K::leftMouseDown, 5));
    poster.post(mouse(K::leftMouseUp, 5));
    poster.releaseAll();
    EXPECT_EQ(inner->releaseAllCalls, 1);
    EXPECT_TRUE(showing);
    queue->advance(MakeWayPoster::away);
    EXPECT_TRUE(inner->events.empty()) << "nothing that waited goes out later";
    EXPECT_EQ(queue->activeTimers(), 0u);
}

}  // namespace
}  // namespace ondrava
