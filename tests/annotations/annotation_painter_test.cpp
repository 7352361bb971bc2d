/*
 * Renders a 400×300 AnnotationView into an image, using a manual timer queue, and judges the
 * result mostly by pixel alpha: line width and opacity, the pulse, arrow heads, the pointer disc,
 * label placement and wrapping, the pen's length cap and paint order. colorFromHex is also checked
 * on its own. Positions are written in view pixels and turned into normalised points by at(), and
 * the pulse phase moves only when the queue is advanced after start().
 */
#include <cmath>
#include <memory>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "annotations/AnnotationBuilder.h"
#include "app/annotations/AnnotationPainter.h"
#include "app/annotations/AnnotationView.h"
#include "app/annotations/HexColor.h"
#include "fakes/ManualQueue.h"
#include "ui/OffscreenApplication.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;
using Kind = Annotation::Kind;
using test::annotation;

// With the view fixed at this size, at(200, 150) is (0.5, 0.5).
constexpr int viewWidth = 400;
constexpr int viewHeight = 300;

// Normalised coordinates of a view pixel position.
Annotation::Point at(double x, double y) { return {x / viewWidth, y / viewHeight}; }

class AnnotationRendering : public testing::Test {
protected:
    void SetUp() override {
        view.resize(viewWidth, viewHeight);
    }

    QImage render() {
        QImage image(viewWidth, viewHeight, QImage::Format_ARGB32_Premultiplied);
        // The target starts fully opaque, so blank() can only pass if the view's own painting
        // clears it to transparent.
        image.fill(QColor(1, 2, 3, 255));
        // Only DrawChildren is passed, without DrawWindowBackground, so Qt adds no background of
        // its own.
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    static int alpha(const QImage& image, QPointF p) {
        // Flooring makes a probe such as 100.5 read pixel 100, the one a line centred on x = 100.5
        // covers fully.
        return qAlpha(image.pixel(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))));
    }

    // The ink across row y between x0 and x1, in pixels of full opacity: a line of width w and alpha a
    // gives w * a, however its edges fall on the pixel grid.
    static double ink(const QImage& image, int y, int x0, int x1) {
        double sum = 0;
        // A 3-wide line at alpha 0.75 straddling pixels gives 0.375 + 0.75 + 0.75 + 0.375 = 2.25,
        // the same total as a line aligned to the grid.
        for (int x = x0; x <= x1; ++x) sum += qAlpha(image.pixel(x, y)) / 255.0;
        return sum;
    }

    static bool blank(const QImage& image) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) != 0) return false;
            }
        }
        return true;
    }

    QApplication& app = test::offscreenApplication();  // before any widget member
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    AnnotationView view{queue};
};

// The cases expect the first character to be skipped and hex digits to be read as one number that
// stops at the first non-hex character. So "#12" is blue 0x12, "#abcdefzz" keeps its six digits,
// and no digits at all gives black.
TEST(HexColor, ReadsDigitsAfterTheFirstCharacter) {
    const struct {
        const char* text;
        QColor expected;
    } cases[] = {
        {"#e11d48", QColor(225, 29, 72)}, {"#FFFFFF", QColor(255, 255, 255)}, {"#00fF80", QColor(0, 255, 128)},
        {"#", QColor(0, 0, 0)},           {"#12", QColor(0, 0, 0x12)},        {"#abcdefzz", QColor(0xab, 0xcd, 0xef)},
        {"", QColor(0, 0, 0)},            {"#zz", QColor(0, 0, 0)},
    };
    for (const auto& c : cases) {
        const QColor got = colorFromHex(c.text);
        EXPECT_EQ(got.rgba(), c.expected.rgba()) << c.text;
    }
}

TEST_F(AnnotationRendering, ClearsToTransparentAndDrawsNothingWhenEmpty) {
    EXPECT_TRUE(blank(render()));
    view.add(annotation(Kind::pen, {at(200, 150)}));
    EXPECT_TRUE(blank(render())) << "a pen of one point draws nothing";
}

// The steady box should draw a 3 px line at alpha 0.75, so its ink is 2.25, and the pixel it fully
// covers has alpha of about 191.
TEST_F(AnnotationRendering, BoxLineIsThreeWideOrFiveAtThePulsePeak) {
    view.add(annotation(Kind::box, {at(100.5, 50.5), at(300.5, 250.5)}, "steady"));
    view.add(annotation(Kind::box, {at(20.5, 20.5), at(60.5, 280.5)}, "pulsing", 0, true));
    view.start();
    queue->advance(300ms);  // phase 0.3: sin(1.5) is within 0.3% of the peak
    const QImage image = render();
    EXPECT_NEAR(ink(image, 150, 90, 110), 3 * 0.75, 0.05);
    EXPECT_NEAR(alpha(image, {100.5, 150}), 0.75 * 255, 2);
    EXPECT_NEAR(ink(image, 150, 10, 30), 5, 0.05);
    EXPECT_GE(alpha(image, {20.5, 150}), 253);
    EXPECT_EQ(alpha(image, {200, 150}), 0) << "a box is not filled";

    queue->advance(600ms);  // phase 0.9: sin(4.5) near the trough
    const QImage trough = render();
    // The pulse gives width 3 + 2d and alpha 0.75 + 0.25d, with d = (sin 5t + 1) / 2. At t = 0.9,
    // d ≈ 0.011, so the ink is about 3.02 × 0.753 ≈ 2.28; at t = 0.3, d ≈ 0.999, giving 5 at full
    // opacity.
    const double d = (std::sin(5 * 0.9) + 1) / 2;
    EXPECT_NEAR(ink(trough, 150, 10, 30), (3 + 2 * d) * (0.75 + 0.25 * d), 0.05);
}

// A single point still draws a box: 2 px beyond the point is inked, while 4 px before it and 8 px
// after it stay clear.
TEST_F(AnnotationRendering, BoxOfOnePointIsAFourPixelSquare) {
    view.add(annotation(Kind::box, {at(200, 150)}));
    const QImage image = render();
    EXPECT_GT(alpha(image, {202, 152}), 0);
    EXPECT_EQ(alpha(image, {196, 150}), 0);
    EXPECT_EQ(alpha(image, {208, 152}), 0);
}

TEST_F(AnnotationRendering, ArrowHeadPointsAlongTheShaft) {
    const struct {
        Annotation::Point from, to;
        QPointF direction;
    } cases[] = {
        {at(100, 150), at(300, 150), {1, 0}},
        {at(300, 150), at(100, 150), {-1, 0}},
        {at(200, 60), at(200, 240), {0, 1}},
        {at(100, 250), at(300, 50), {M_SQRT1_2, -M_SQRT1_2}},
        {at(200, 150), at(200, 150), {1, 0}},  // one point: only the head, pointing right
    };
    for (const auto& c : cases) {
        view.clear();
        view.add(annotation(Kind::arrow, {c.from, c.to}));
        const QImage image = render();
        // The tip is placed with the painter's own scaled(), so the probes line up with where it
        // draws.
        const QPointF tip = AnnotationPainter::scaled(c.to, view.size());
        for (double side : {-0.5, 0.5}) {
            const double a = std::atan2(c.direction.y(), c.direction.x()) + side;
            // Each probe sits 12 px back from the tip, 0.5 rad to either side of the shaft. For
            // direction (1, 0) and tip (300, 150) that is about (289.5, 144.2) and (289.5, 155.8);
            // the mirrored points ahead of the tip must stay clear.
            const QPointF back(-12 * std::cos(a), -12 * std::sin(a));
            EXPECT_GE(alpha(image, tip + back), 128) << "behind the tip, direction " << c.direction.x() << "," << c.direction.y();
            EXPECT_EQ(alpha(image, tip - back), 0) << "ahead of the tip, direction " << c.direction.x() << "," << c.direction.y();
        }
    }
}

TEST_F(AnnotationRendering, PointerIsATranslucentDiscWithASolidRing) {
    // The disc's centre should carry alpha 0.3, about 77. The ring should be solid at 16 px out
    // and gone by 20 px, and the second point is ignored.
    view.add(annotation(Kind::pointer, {at(200, 150), at(10, 10)}, "", 0, false, "", "#0000ff"));
    const QImage image = render();
    EXPECT_NEAR(alpha(image, {200, 150}), 0.3 * 255, 2);
    EXPECT_EQ(qBlue(image.pixel(200, 150)), qAlpha(image.pixel(200, 150))) << "premultiplied pure blue";
    EXPECT_GE(alpha(image, {216, 150}), 200);
    EXPECT_EQ(alpha(image, {220, 150}), 0);
    EXPECT_EQ(alpha(image, {10, 10}), 0) << "only the first point is drawn";
}

TEST_F(AnnotationRendering, LabelSitsRightOfItsPointOrLeftNearTheRightEdge) {
    const QSizeF size(viewWidth, viewHeight);
    const auto right = annotation(Kind::label, {at(100, 150)}, "", 0, false, "Nhấn vào đây");
    const QRectF box = AnnotationPainter::labelBox(right, size);
    // The label box starts 12 px right of its point and is centred on it vertically.
    EXPECT_DOUBLE_EQ(box.left(), 112);
    EXPECT_NEAR(box.center().y(), 150, 1e-9);
    EXPECT_GT(box.width(), 40);

    const auto nearEdge = annotation(Kind::label, {at(380, 150)}, "", 0, false, "Nhấn vào đây");
    const QRectF left = AnnotationPainter::labelBox(nearEdge, size);
    // Near the right edge the box ends 12 px left of the point instead, at 368 for a point at 380,
    // so x = 372 between them stays clear.
    EXPECT_DOUBLE_EQ(left.right(), 368);
    view.add(nearEdge);
    const QImage image = render();
    EXPECT_GE(alpha(image, {left.center().x(), 150}), 128);
    EXPECT_EQ(alpha(image, {372, 150}), 0);
}

// A label at y = 0 is pushed down until its top is 0, and one at y = 300 is pushed up until its
// bottom is 300.
TEST_F(AnnotationRendering, LabelIsPushedInsideAtTopAndBottom) {
    const QSizeF size(viewWidth, viewHeight);
    const auto top = annotation(Kind::label, {at(50, 0)}, "top", 0, false, "Ở trên");
    const auto bottom = annotation(Kind::label, {at(50, 300)}, "bottom", 0, false, "Ở dưới");
    EXPECT_DOUBLE_EQ(AnnotationPainter::labelBox(top, size).top(), 0);
    EXPECT_DOUBLE_EQ(AnnotationPainter::labelBox(bottom, size).bottom(), viewHeight);
    view.add(top);
    view.add(bottom);
    const QImage image = render();
    const double x = AnnotationPainter::labelBox(top, size).center().x();
    EXPECT_GE(alpha(image, {x, 0}), 200);
    EXPECT_GE(alpha(image, {x, viewHeight - 1}), 200);

    // Taller than the view: the bottom wins.
    const QSizeF flat(400, 20);
    // In a view only 20 px tall the box cannot fit, and the bottom edge is held at 20.
    EXPECT_DOUBLE_EQ(AnnotationPainter::labelBox(top, flat).bottom(), 20);
}

TEST_F(AnnotationRendering, LabelTextIsWhiteOnTheColourAndWraps) {
    const auto label = annotation(Kind::label, {at(20, 150)}, "", 0, false, "Xin chào", "#000080");
    view.add(label);
    const QImage image = render();
    const QRectF box = AnnotationPainter::labelBox(label, QSizeF(viewWidth, viewHeight));
    int white = 0;
    for (int y = static_cast<int>(box.top()); y < box.bottom(); ++y) {
        for (int x = static_cast<int>(box.left()); x < box.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Counts near-white pixels inside the box; more than ten shows white text drawn over
            // the navy fill.
            white += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
        }
    }
    EXPECT_GT(white, 10);

    std::string longText;
    // Twenty copies of a word with a trailing space; pop_back removes the last space.
    for (int i = 0; i < 20; ++i) longText += "chữ ";
    longText.pop_back();
    const QRectF wrapped = AnnotationPainter::labelBox(annotation(Kind::label, {at(20, 150)}, "", 0, false, longText),
                                                      QSizeF(viewWidth, viewHeight));
    // A long text must wrap to at most 340 px wide and grow to at least about a second line,
    // within 16 px of twice the one-line height.
    EXPECT_LE(wrapped.width(), 340);
    EXPECT_GT(wrapped.height(), 2 * box.height() - 16);
}

// A pen draws its first maxPenLength diagonals and no more, however many points follow.
TEST_F(AnnotationRendering, APenStopsAtItsLongestLine) {
    std::vector<Annotation::Point> points;
    const int rows = 40;
    // Rows across the whole view, each a step lower: far more than the longest line.
    for (int i = 0; i < rows; ++i) {
        // Rows are 7 px apart. The path runs 396 px across and 7 px down for each row, so each row
        // costs 403 px, which is viewWidth - 4 + 7.
        const double y = 5.5 + i * 7;
        points.push_back(at(i % 2 == 0 ? 2 : viewWidth - 2, y));
        points.push_back(at(i % 2 == 0 ? viewWidth - 2 : 2, y));
    }
    view.add(annotation(Kind::pen, points));
    const QImage image = render();
    const double diagonal = std::hypot(viewWidth, viewHeight);
    // The pen's limit is maxPenLength times the view diagonal, hypot(400, 300) = 500 px; dividing
    // by 403 px per row gives the number of whole rows drawn.
    const int rowsDrawn = static_cast<int>(AnnotationPainter::maxPenLength * diagonal / (viewWidth - 4 + 7));
    EXPECT_GT(alpha(image, {200, 5.5}), 200) << "the first row is drawn";
    EXPECT_GT(alpha(image, {200, 5.5 + (rowsDrawn - 1) * 7}), 200);
    // Row rowsDrawn itself may be partly drawn, so the check skips it and looks at the row after.
    EXPECT_EQ(alpha(image, {200, 5.5 + (rowsDrawn + 1) * 7}), 0) << "rows past the longest line are not";
    EXPECT_EQ(alpha(image, {200, 5.5 + (rows - 1) * 7}), 0);
}

// The green pen crosses the red box's left edge at x = 100, so that pixel is pure green while the
// pen is the later annotation.
TEST_F(AnnotationRendering, LaterAnnotationsPaintOverEarlierOnes) {
    view.add(annotation(Kind::box, {at(100, 100), at(200, 200)}, "under", 0, false, "", "#ff0000"));
    view.add(annotation(Kind::pen, {at(50, 150.5), at(250, 150.5)}, "over", 0, false, "", "#00ff00"));
    QImage image = render();
    EXPECT_EQ(qGreen(image.pixel(100, 150)), 255);
    // Adding an annotation again under the id "under" brings the box back on top, so red now
    // dominates the crossing.
    view.add(annotation(Kind::box, {at(100, 100), at(200, 200)}, "under", 0, false, "", "#ff0000"));
    image = render();
    EXPECT_GT(qRed(image.pixel(100, 150)), 150) << "the replaced box is now on top";
}

}  // namespace
}  // namespace ondrava
