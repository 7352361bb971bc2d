/*
 * Drives AnnotationOverlay with a manual timer queue and a fake desktop windowing layer; each test
 * sets the fake's compositor, input-passthrough and shaping behaviour itself. Time moves only when
 * queue->advance is called, so every tick, expiry and compositor check happens at a chosen moment,
 * and activeTimers shows what the overlay still has scheduled. The tests cover creating and
 * reusing the window, shaping without a compositor, mapping only while something is drawn where a
 * window would take presses, making way and coming back, and keeping clear of the stop bar.
 */
#include <memory>

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "annotations/AnnotationBuilder.h"
#include "app/annotations/AnnotationOverlay.h"
#include "fakes/FakeDesktopWindowing.h"
#include "fakes/ManualQueue.h"
#include "ui/OffscreenApplication.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;
using Kind = Annotation::Kind;
using test::annotation;

// lookup resolves these two ids to the primary screen, and any other id, such as 99, to no screen.
constexpr std::uint32_t knownId = 7;
constexpr std::uint32_t otherId = 8;

class AnnotationOverlayTest : public testing::Test {
protected:
    static QScreen* lookup(std::uint32_t id) {
        return id == knownId || id == otherId ? QGuiApplication::primaryScreen() : nullptr;
    }
    static Display display(std::uint32_t id) {
        Display d;
        d.id = id;
        return d;
    }
    // The shape the fake recorded for the overlay's native window. An absent optional means the
    // window was never shaped, as the compositor cases expect.
    std::optional<QRegion> shape() { return desktop->shapes.at(overlay.window()->windowHandle()); }

    QApplication& app = test::offscreenApplication();  // before any widget member
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<FakeDesktopWindowing> desktop = std::make_shared<FakeDesktopWindowing>();
    AnnotationOverlay overlay{queue, &AnnotationOverlayTest::lookup, desktop};
};

// A display that lookup cannot resolve leaves nothing behind: no window, no ticking, no scheduled
// timer.
TEST_F(AnnotationOverlayTest, UnknownDisplayMakesNoWindowAndNoTick) {
    overlay.show(display(99));
    EXPECT_EQ(overlay.window(), nullptr);
    EXPECT_FALSE(overlay.view().ticking());
    EXPECT_EQ(queue->activeTimers(), 0u);
}

TEST_F(AnnotationOverlayTest, CoversTheWholeScreenAndTicks) {
    overlay.show(display(knownId));
    ASSERT_NE(overlay.window(), nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(overlay.window()->isVisible());
    EXPECT_EQ(overlay.window()->geometry(), screen);
    EXPECT_EQ(overlay.view().geometry(), QRect(QPoint(0, 0), screen.size()));
    // Both flags together keep the overlay from taking the customer's clicks or keyboard focus.
    EXPECT_TRUE(overlay.window()->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(overlay.window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(overlay.view().ticking());

    // A later show for an unknown id neither hides nor moves the window already placed.
    overlay.show(display(99));
    EXPECT_TRUE(overlay.window()->isVisible()) << "an unknown display leaves the window where it was";
}

// hide drops every annotation and cancels every timer. A second show, even for another display,
// brings back the same widget pointer with an empty drawing list.
TEST_F(AnnotationOverlayTest, HideDropsEverythingAndShowReusesTheWindow) {
    overlay.show(display(knownId));
    QWidget* first = overlay.window();
    overlay.view().add(annotation(Kind::pointer, {{0.5, 0.5}}, "p"));
    overlay.hide();
    EXPECT_TRUE(overlay.view().order().empty());
    EXPECT_FALSE(overlay.view().ticking());
    EXPECT_FALSE(overlay.window()->isVisible());
    EXPECT_EQ(queue->activeTimers(), 0u);

    overlay.show(display(otherId));
    EXPECT_EQ(overlay.window(), first);
    EXPECT_TRUE(overlay.view().ticking());
    EXPECT_TRUE(overlay.view().order().empty());
}

// Moving between displays keeps the drawing list as it was, with "p" still in it.
TEST_F(AnnotationOverlayTest, MovingToAnotherDisplayKeepsTheAnnotations) {
    overlay.show(display(knownId));
    overlay.view().add(annotation(Kind::pointer, {{0.5, 0.5}}, "p"));
    overlay.show(display(otherId));
    EXPECT_EQ(overlay.view().order(), (std::vector<std::string>{"p"}));
    queue->advance(AnnotationView::frameInterval);
    EXPECT_EQ(queue->activeTimers(), 2u) << "one tick, one compositor check, no frame waiting";
}

// The pointer has a ttl of 0.25 s. After one frame its ring, 16 px right of the centre, is inside
// the shape, while 40 px out and the corner are not. At 200 ms it is still alive, so nothing is
// reshaped; by about 400 ms it has expired and the shape is empty.
TEST_F(AnnotationOverlayTest, WithoutCompositorTheWindowIsShapedToWhatIsDrawn) {
    desktop->compositor = false;
    overlay.show(display(knownId));
    ASSERT_TRUE(shape());
    EXPECT_TRUE(shape()->isEmpty()) << "an empty overlay shows nothing";

    const QSize size = overlay.view().size();
    overlay.view().add(annotation(Kind::pointer, {{0.5, 0.5}}, "p", 0.25));
    queue->advance(AnnotationView::frameInterval);
    ASSERT_TRUE(shape());
    const QPoint centre(size.width() / 2, size.height() / 2);
    EXPECT_TRUE(shape()->contains(centre + QPoint(16, 0))) << "the ring";
    EXPECT_FALSE(shape()->contains(centre + QPoint(40, 0)));
    EXPECT_FALSE(shape()->contains(QPoint(1, 1)));

    const int calls = desktop->shapeCalls;
    queue->advance(200ms);
    EXPECT_EQ(desktop->shapeCalls, calls) << "a drawing that does not pulse keeps its shape";
    queue->advance(200ms);
    ASSERT_TRUE(shape());
    EXPECT_TRUE(shape()->isEmpty()) << "the last expiry empties the shape";

    // A pulsing box changes every tick, so over the next 300 ms the fake sees exactly three more
    // shape calls.
    overlay.view().add(annotation(Kind::box, {{0.2, 0.2}, {0.4, 0.4}}, "b", 0, true));
    queue->advance(AnnotationView::frameInterval);
    const int pulsing = desktop->shapeCalls;
    queue->advance(300ms);
    EXPECT_EQ(desktop->shapeCalls, pulsing + 3) << "a pulsing drawing is reshaped on every tick";
    overlay.view().clear();
    queue->advance(AnnotationView::frameInterval);
    EXPECT_TRUE(shape()->isEmpty());
}

// A compositor going away or coming back is only noticed at the next compositorCheckInterval: the
// window is shaped empty when it stops and unshaped when it returns.
TEST_F(AnnotationOverlayTest, FollowsACompositorThatStopsOrStartsWhileShown) {
    desktop->compositor = true;
    overlay.show(display(knownId));
    EXPECT_FALSE(shape());
    desktop->compositor = false;
    queue->advance(AnnotationOverlay::compositorCheckInterval);
    ASSERT_TRUE(shape());
    EXPECT_TRUE(shape()->isEmpty()) << "an empty overlay must vanish, not turn black";
    desktop->compositor = true;
    queue->advance(AnnotationOverlay::compositorCheckInterval);
    EXPECT_FALSE(shape());

    overlay.hide();
    EXPECT_EQ(queue->activeTimers(), 0u) << "a hidden overlay watches nothing";
}

// Here the fake reports that a shown window takes presses. The overlay then stays unmapped while
// empty, sizes its window to the drawings, and is mapped again only while something is drawn.
TEST_F(AnnotationOverlayTest, WhereAShownWindowTakesEveryPressItIsMappedOnlyWhileSomethingIsDrawn) {
    desktop->compositor = true;
    desktop->bypassLetsInputThrough = false;
    overlay.show(display(knownId));
    ASSERT_NE(overlay.window(), nullptr);
    EXPECT_FALSE(overlay.window()->isVisible()) << "an empty overlay would take every click on the display";
    EXPECT_TRUE(overlay.view().ticking());

    overlay.view().add(annotation(Kind::box, {{0.1, 0.1}, {0.3, 0.3}}, "b", 1));
    queue->advance(AnnotationView::frameInterval);
    EXPECT_TRUE(overlay.window()->isVisible());
    // It takes every press over it: it spans the drawing, not the screen, and the drawing stays in place.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect window = overlay.window()->geometry();
    // The first box's top-left corner is 0.1 of the way across and down the screen; on a 1920×1080
    // screen at the origin that is (192, 108).
    const QPoint box(screen.x() + screen.width() / 10, screen.y() + screen.height() / 10);
    EXPECT_TRUE(window.contains(box + QPoint(2, 2))) << "the box's corner";
    EXPECT_LT(window.width(), screen.width() / 3);
    EXPECT_LT(window.height(), screen.height() / 3);
    // The view stays anchored at the screen's top-left while the window is smaller, so drawings
    // keep their screen positions inside the cropped window.
    EXPECT_EQ(overlay.view().mapToGlobal(QPoint(0, 0)), screen.topLeft()) << "drawn where the staff member drew";
    overlay.view().add(annotation(Kind::box, {{0.6, 0.6}, {0.9, 0.9}}, "c", 1));
    queue->advance(AnnotationView::frameInterval);
    // After the second box, spanning 0.6 to 0.9, is added, the window must still cover the first
    // box and also reach the second one's far corner.
    EXPECT_TRUE(overlay.window()->geometry().contains(QRect(box, window.size() / 2)));
    EXPECT_TRUE(overlay.window()->geometry().contains(
        QPoint(screen.x() + screen.width() * 9 / 10 - 2, screen.y() + screen.height() * 9 / 10 - 2)))
        << "grown to both drawings";

    // Both boxes have a ttl of 1 s, so after 2 s the window is unmapped again.
    queue->advance(2s);
    EXPECT_FALSE(overlay.window()->isVisible()) << "the drawing expired";

    overlay.view().add(annotation(Kind::pointer, {{0.5, 0.5}}, "p"));
    queue->advance(AnnotationView::frameInterval);
    EXPECT_TRUE(overlay.window()->isVisible());
    overlay.hide();
    EXPECT_FALSE(overlay.window()->isVisible());
    // hide wins over new drawings: adding "q" to a hidden overlay does not map it.
    overlay.view().add(annotation(Kind::pointer, {{0.5, 0.5}}, "q"));
    queue->advance(AnnotationView::frameInterval);
    EXPECT_FALSE(overlay.window()->isVisible()) << "a hidden overlay stays hidden";

    // Where showing it would take the customer's keyboard or clicks, it never shows.
    desktop->showsInputThrough = false;
    overlay.show(display(knownId));
    overlay.view().add(annotation(Kind::pointer, {{0.5, 0.5}}, "r"));
    queue->advance(AnnotationView::frameInterval);
    EXPECT_FALSE(overlay.window()->isVisible());
}

// makeWay returns true only when it hides a visible window, and false when the window is already
// out of the way. New drawings made meanwhile stay hidden until comeBack, which shows both kept
// drawings; a comeBack with nothing left to draw stays unmapped.
TEST_F(AnnotationOverlayTest, WhereAShownWindowTakesEveryPressItMakesWayUntilAskedBackDrawingsKept) {
    desktop->compositor = true;
    desktop->bypassLetsInputThrough = false;
    overlay.show(display(knownId));
    overlay.view().add(annotation(Kind::box, {{0.1, 0.1}, {0.3, 0.3}}, "b", 60));
    queue->advance(AnnotationView::frameInterval);
    ASSERT_TRUE(overlay.window()->isVisible());

    EXPECT_TRUE(overlay.makeWay()) << "it was in the way";
    EXPECT_FALSE(overlay.window()->isVisible());
    EXPECT_FALSE(overlay.makeWay()) << "gone already";
    overlay.view().add(annotation(Kind::pointer, {{0.5, 0.5}}, "p"));
    queue->advance(AnnotationView::frameInterval);
    EXPECT_FALSE(overlay.window()->isVisible()) << "a new drawing does not bring it back";
    overlay.comeBack();
    EXPECT_TRUE(overlay.window()->isVisible());
    EXPECT_EQ(overlay.view().order().size(), 2u) << "the drawings were kept";

    overlay.makeWay();
    overlay.view().clear();
    queue->advance(AnnotationView::frameInterval);
    overlay.comeBack();
    EXPECT_FALSE(overlay.window()->isVisible()) << "nothing left to show";
}

// With the fake's default passthrough, presses go through the window, so makeWay has nothing to do
// and returns false.
TEST_F(AnnotationOverlayTest, WherePressesPassThroughItItNeverMakesWay) {
    desktop->compositor = true;
    overlay.show(display(knownId));
    EXPECT_FALSE(overlay.makeWay());
    EXPECT_TRUE(overlay.window()->isVisible());
}

// Which of two windows kept on top lies above is the window manager's to decide: an overlay that takes
// presses keeps off the stop bar, whatever is drawn over it.
TEST_F(AnnotationOverlayTest, WhereItTakesPressesTheOverlayNeverCoversTheStopBar) {
    desktop->bypassLetsInputThrough = false;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // A 200×40 bar, centred horizontally and 8 px below the top of the screen.
    const QRect bar(screen.x() + screen.width() / 2 - 100, screen.y() + 8, 200, 40);
    overlay.show(display(knownId));
    overlay.keepClear(bar);
    struct Case {
        const char* what;
        std::vector<Annotation::Point> box;
        bool touchesBar;
    };
    const Case cases[] = {
        {"a box across the top, the bar inside it", {{0.1, 0.0}, {0.9, 0.3}}, true},
        {"a box round the whole screen", {{0.0, 0.0}, {1.0, 1.0}}, true},
        {"a box beside the bar", {{0.0, 0.0}, {0.2, 0.2}}, false},
        {"a box below it", {{0.3, 0.5}, {0.7, 0.7}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        overlay.view().clear();
        overlay.view().add(annotation(Kind::box, c.box, "b", 0));
        queue->advance(AnnotationView::frameInterval);
        ASSERT_TRUE(overlay.window()->isVisible());
        const QRect window = overlay.window()->geometry();
        EXPECT_FALSE(window.intersects(bar)) << "the bar stays the customer's";
        // Normalised corners are turned into an inclusive pixel rectangle: on a 1920×1080 screen
        // at the origin, {0.3, 0.5} to {0.7, 0.7} gives (576, 540) to (1343, 755).
        const QRect box(QPoint(screen.x() + int(c.box[0][0] * screen.width()), screen.y() + int(c.box[0][1] * screen.height())),
                        QPoint(screen.x() + int(c.box[1][0] * screen.width()) - 1,
                               screen.y() + int(c.box[1][1] * screen.height()) - 1));
        if (!c.touchesBar) {
            EXPECT_TRUE(window.contains(box.adjusted(2, 2, -2, -2))) << "a drawing away from the bar shows whole";
        } else {
            // A box that overlaps the bar may be cut back, but the window must keep more than half
            // of the box's area.
            EXPECT_GT(window.width() * window.height(), box.width() * box.height() / 2) << "most of it still shows";
        }
    }
}

// With a compositor present, the fake sees no shape call at all, even after 300 ms of ticking.
TEST_F(AnnotationOverlayTest, WithCompositorTheWindowIsNeverShaped) {
    desktop->compositor = true;
    overlay.show(display(knownId));
    overlay.view().add(annotation(Kind::pointer, {{0.5, 0.5}}, "p"));
    queue->advance(300ms);
    EXPECT_FALSE(shape());
    EXPECT_EQ(desktop->shapeCalls, 0);
}

}  // namespace
}  // namespace ondrava
