/*
 * Tests drive an AnnotationView whose timer runs on a ManualQueue that each test advances by hand,
 * and the fixture records the shapeChanged flag of every render callback in redraws. They check
 * expiry by time to live, replacement by id, keys made for empty ids, the tick and phase carrying
 * on through clear and stop, which ticks cause a redraw, the maxShown cap and the bound on total
 * pen length. Expiry and phase move only after start; tests that never call start only inspect
 * order, find and animating.
 */
#include <chrono>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "annotations/AnnotationBuilder.h"
#include "app/annotations/AnnotationPainter.h"
#include "app/annotations/AnnotationView.h"
#include "fakes/ManualQueue.h"
#include "ui/OffscreenApplication.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;
using Kind = Annotation::Kind;
using test::annotation;

class AnnotationViewTest : public testing::Test {
protected:
    void SetUp() override {
        // Each render appends its flag, so the length of redraws counts frames and each entry
        // tells whether shapes changed in that frame.
        view.setOnRender([this](bool shapeChanged) { redraws.push_back(shapeChanged); });
    }

    // A ttl of 0 means no expiry, as the "forever" annotation in the first test shows by outliving
    // an hour.
    Annotation pointer(std::string id, double ttl = 0) { return annotation(Kind::pointer, {{0.5, 0.5}}, std::move(id), ttl); }

    // Members initialise in declaration order, so this line has to stay above view.
    QApplication& app = test::offscreenApplication();  // before any widget member
    // The same queue is shared with the view, so advancing it here fires the view's own timer.
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    AnnotationView view{queue};
    std::vector<bool> redraws;
};

TEST_F(AnnotationViewTest, ExpiresStrictlyAfterItsTimeToLive) {
    view.start();
    view.add(pointer("two", 2));
    view.add(pointer("forever", 0));
    view.add(pointer("half", 0.5));
    // At 500 ms "half" sits exactly on its 0.5 s deadline and must stay, because expiry is
    // strictly after the deadline.
    queue->advance(500ms);
    EXPECT_EQ(view.order(), (std::vector<std::string>{"two", "forever", "half"})) << "equal to the deadline stays";
    queue->advance(100ms);
    EXPECT_EQ(view.order(), (std::vector<std::string>{"two", "forever"}));
    // 1900 ms have passed in all, still short of the 2 s given to "two".
    queue->advance(1300ms);
    EXPECT_NE(view.find("two"), nullptr) << "still drawn at 1.9 s";
    // 2100 ms in all, so "two" is past its deadline and has been removed on a tick.
    queue->advance(200ms);
    EXPECT_EQ(view.find("two"), nullptr) << "gone within 0.1 s after 2 s";
    queue->advance(3600s);
    EXPECT_EQ(view.order(), (std::vector<std::string>{"forever"}));
}

// Replacing an id removes the old entry and appends the new one: "a" moves from first to last and
// its stored value becomes the box, not a merge of the two.
TEST_F(AnnotationViewTest, ReplacingMovesToTheTop) {
    view.add(pointer("a"));
    view.add(pointer("b"));
    view.add(pointer("c"));
    Annotation replacement = annotation(Kind::box, {{0.1, 0.1}, {0.2, 0.2}}, "a");
    view.add(replacement);
    EXPECT_EQ(view.order(), (std::vector<std::string>{"b", "c", "a"}));
    ASSERT_NE(view.find("a"), nullptr);
    EXPECT_EQ(*view.find("a"), replacement);
}

// The deadline restarts at each replacement: the second add at 800 ms moves it to 1800 ms, so at
// 1600 ms "a" survives past the first 1000 ms deadline, and a ttl of 0 then keeps it for good.
TEST_F(AnnotationViewTest, ReplacementTakesTheNewTimeToLive) {
    view.start();
    view.add(pointer("a", 1));
    queue->advance(800ms);
    view.add(pointer("a", 1));
    queue->advance(800ms);
    EXPECT_NE(view.find("a"), nullptr);
    view.add(pointer("a", 0));
    queue->advance(10s);
    EXPECT_NE(view.find("a"), nullptr);
}

// Each empty id gets a fresh 36-character key, so three empty ids plus "x" make four entries and
// none replaces another.
TEST_F(AnnotationViewTest, EmptyIdsNeverReplace) {
    view.add(pointer(""));
    view.add(pointer(""));
    view.add(pointer("x"));
    view.add(pointer(""));
    ASSERT_EQ(view.order().size(), 4u);
    // A set drops duplicates, so a size of 4 proves every key differs.
    std::set<std::string> keys(view.order().begin(), view.order().end());
    EXPECT_EQ(keys.size(), 4u);
    for (const auto& key : view.order()) {
        if (key != "x") {
            EXPECT_EQ(key.size(), 36u) << key;
        }
    }
}

TEST_F(AnnotationViewTest, ClearKeepsTheTickAndLaterAnnotationsShow) {
    view.start();
    view.add(pointer("a"));
    queue->advance(200ms);
    view.clear();
    EXPECT_TRUE(view.order().empty());
    EXPECT_TRUE(view.ticking());
    // The phase grows by one per second of queue time: 300 ms later it must be 0.3 higher although
    // nothing is shown.
    const double phaseAtClear = view.phase();
    queue->advance(300ms);
    EXPECT_NEAR(view.phase(), phaseAtClear + 0.3, 1e-9);
    view.add(pointer("b", 1));
    queue->advance(1100ms);
    // "b" was added at 500 ms with a 1 s ttl; 1100 ms later it has expired, proving clear left the
    // timer running.
    EXPECT_TRUE(view.order().empty()) << "the tick still expires what comes after a clear";
}

TEST_F(AnnotationViewTest, PhaseGrowsPerTickAndStopHaltsIt) {
    EXPECT_EQ(view.phase(), 0);
    view.start();
    view.start();
    // A repeated start must not add a second timer, which would advance the phase twice per tick.
    EXPECT_EQ(queue->activeTimers(), 1u) << "a second start keeps the one timer";
    queue->advance(1s);
    EXPECT_NEAR(view.phase(), 1.0, 1e-9);
    view.stop();
    EXPECT_FALSE(view.ticking());
    queue->advance(1s);
    EXPECT_NEAR(view.phase(), 1.0, 1e-9);
    view.start();
    queue->advance(100ms);
    // Restarting continues from 1.0 rather than resetting, so 100 ms after the restart the phase
    // is 1.1.
    EXPECT_NEAR(view.phase(), 1.1, 1e-9) << "the phase runs on across stops";
}

TEST_F(AnnotationViewTest, TicksRedrawOnlyWhatPulsesOrExpires) {
    view.start();
    queue->advance(1s);
    // With nothing shown, ticks produce no render at all.
    EXPECT_TRUE(redraws.empty()) << "an empty overlay costs no drawing";
    view.add(pointer("a", 0.25));
    for (int i = 0; i < 20; ++i) view.add(annotation(Kind::label, {{0.1, 0.05 * i}}, "still" + std::to_string(i), 0, false, "nhãn"));
    // One frameInterval flushes the pointer and the twenty labels added together as a single frame
    // with changed shapes.
    queue->advance(AnnotationView::frameInterval);
    EXPECT_EQ(redraws, (std::vector<bool>{true})) << "a burst of drawings is one frame";
    redraws.clear();
    // Pointer "a" expires at 0.25 s, inside these 300 ms, giving exactly one erasing frame; the
    // still labels add none.
    queue->advance(300ms);
    EXPECT_EQ(redraws, (std::vector<bool>{true})) << "still drawings cost nothing on a tick; the expiry still erases";
    redraws.clear();
    queue->advance(1s);
    EXPECT_TRUE(redraws.empty());
    view.add(annotation(Kind::box, {{0.2, 0.2}, {0.4, 0.4}}, "pulsing", 0, true));
    // Flushing the add's own frame first keeps it out of the count below.
    queue->advance(AnnotationView::frameInterval);
    redraws.clear();
    queue->advance(500ms);
    // Five renders in 500 ms means one per tick while a pulsing drawing is shown.
    EXPECT_EQ(redraws.size(), 5u) << "a pulsing drawing is drawn again on every tick";
}

TEST_F(AnnotationViewTest, KeepsAtMostMaxShownDroppingTheOldest) {
    const std::size_t extra = 5;
    // Adding maxShown + 5 distinct ids drops the five oldest, k0 to k4, so k5 becomes the front.
    for (std::size_t i = 0; i < AnnotationView::maxShown + extra; ++i) view.add(pointer("k" + std::to_string(i)));
    ASSERT_EQ(view.order().size(), AnnotationView::maxShown);
    EXPECT_EQ(view.order().front(), "k" + std::to_string(extra));
    EXPECT_EQ(view.find("k0"), nullptr);
    // Re-adding k5 replaces it: it moves to the back and the count stays at maxShown, so k6 is not
    // evicted.
    view.add(pointer("k" + std::to_string(extra)));
    EXPECT_EQ(view.order().size(), AnnotationView::maxShown) << "a replacement evicts nothing";
    EXPECT_EQ(view.order().back(), "k" + std::to_string(extra));
    EXPECT_NE(view.find("k6"), nullptr);
}

// Pens flung from edge to edge cost their length to draw: together they draw a bounded length, the oldest
// pen going first, while other drawings stay.
TEST_F(AnnotationViewTest, PensTogetherDrawABoundedLength) {
    // Points alternate between (0,0) and (1,1), so a pen with n turns crosses the unit square
    // diagonally n times.
    const auto zigzag = [](std::string id, int turns) {
        std::vector<Annotation::Point> points;
        for (int i = 0; i <= turns; ++i) points.push_back({i % 2 == 0 ? 0.0 : 1.0, i % 2 == 0 ? 0.0 : 1.0});
        return annotation(Kind::pen, points, std::move(id));
    };
    // Longer pens leave fewer of the ten: one turn keeps all, five keep the last four, 399 keep
    // the last three, and the box is never dropped.
    const struct {
        int turns;  // diagonals each pen covers
        std::vector<std::string> kept;
    } cases[] = {
        {1, {"box", "p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"}},
        {5, {"box", "p6", "p7", "p8", "p9"}},
        {399, {"box", "p7", "p8", "p9"}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty view so earlier pens do not count against it.
        view.clear();
        view.add(annotation(Kind::box, {{0.1, 0.1}, {0.2, 0.2}}, "box"));
        for (int i = 0; i < 10; ++i) view.add(zigzag("p" + std::to_string(i), c.turns));
        EXPECT_EQ(view.order(), c.kept) << c.turns;
        // The newest pen, which is always kept, stays within maxPenLength.
        EXPECT_LE(AnnotationPainter::penLength(*view.find("p9")), AnnotationPainter::maxPenLength);
    }
}

TEST_F(AnnotationViewTest, AnimatingOnlyWithAPulsingDrawing) {
    view.add(annotation(Kind::box, {{0.1, 0.1}}, "b"));
    EXPECT_FALSE(view.animating());
    // The last positional flag marks the label as pulsing, which is what turns animating on; clear
    // turns it off again.
    view.add(annotation(Kind::label, {{0.1, 0.1}}, "l", 0, true, "hi"));
    EXPECT_TRUE(view.animating());
    view.clear();
    EXPECT_FALSE(view.animating());
}

}  // namespace
}  // namespace ondrava
