/*
 * Draws each annotation kind (pointer ring, pen stroke, arrow, box, label) with a QPainter, and
 * from the same geometry computes its bounding rectangle and a QRegion shape for a window that
 * cannot be translucent. paint, bounds and shape share the private geometry helpers, so what is
 * drawn and what is shaped agree; the stroke widths in outline repeat those the paint functions
 * set. Label layouts are cached by text, and pulseAmount turns a phase into the 0..1 pulse that
 * widens and brightens boxes and labels.
 */
#include "app/annotations/AnnotationPainter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygon>
#include <QPolygonF>
#include <QTextLayout>

#include "agent_core/text/Unicode.h"
#include "app/annotations/HexColor.h"

namespace ondrava::AnnotationPainter {
namespace {

constexpr double pointerRadius = 16;
constexpr double arrowHeadLength = 16;
constexpr double arrowHeadHalfAngle = 0.5;
constexpr double boxCornerRadius = 6;
constexpr double boxMinimumSide = 4;
constexpr double labelCornerRadius = 8;
constexpr double labelWrapWidth = 320;
constexpr double labelMaxTextHeight = 200;
constexpr double labelGap = 12;
constexpr double labelInsetX = 10;
constexpr double labelInsetY = 8;

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

std::vector<QLineF> penSegments(const Annotation& a, QSizeF view);
QPolygon segmentOutline(const QLineF& segment, double width);
QPainterPath arrowPath(const Annotation& a, QSizeF view);
QRectF boxRect(const Annotation& a, QSizeF view);

QFont labelFont() {
    QFont font = QGuiApplication::font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    return font;
}

// The label's text laid out in lines at the wrap width; its bounding size is measured from these lines.
struct LabelText {
    // Text beyond maxLabelBytes is cut at a cluster boundary before layout. Lines are created
    // until one would pass labelMaxTextHeight; that line is positioned but not counted, so
    // paintLabel never draws it. With 18 px lines, 11 fit (198 px) and the 12th is dropped.
    explicit LabelText(const Annotation& a)
        : layout(QString::fromUtf8(Unicode::prefixWithinBytes(a.text, maxLabelBytes)), labelFont()) {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        double y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(labelWrapWidth);
            line.setPosition(QPointF(0, y));
            if (y + line.height() > labelMaxTextHeight) break;
            y += line.height();
            // The box is as wide as the widest kept line, not the wrap width, so short labels get
            // narrow boxes.
            width = std::max(width, line.naturalTextWidth());
            ++lines;
        }
        layout.endLayout();
        height = y;
    }

    QTextLayout layout;
    double width = 0;
    double height = 0;
    int lines = 0;
};

// The layout of a label's text, kept for the texts drawn lately: a pulsing label is drawn ten times a second,
// and laying its text out again each time would cost more than drawing it.
const LabelText& laidOut(const Annotation& a) {
    constexpr std::size_t kept = 512;
    static std::unordered_map<std::string, std::unique_ptr<LabelText>> layouts;
    if (const auto it = layouts.find(a.text); it != layouts.end()) return *it->second;
    // When 512 texts are held the whole cache is emptied, which destroys every layout; a reference
    // returned earlier must not be kept across a later call.
    if (layouts.size() >= kept) layouts.clear();
    return *layouts.emplace(a.text, std::make_unique<LabelText>(a)).first->second;
}

// Places the box 12 px right of p and centred on it vertically, flipped to the left when it would
// pass the right edge, then kept inside the top and bottom. With a view 1000 px wide, p.x at 900
// and text 200 px wide the box is 220 wide; 912 + 220 passes 1000, so x becomes 900 − 12 − 220 =
// 668.
QRectF boxAround(const LabelText& text, QPointF p, QSizeF view) {
    const double width = text.width + 2 * labelInsetX;
    const double height = text.height + 2 * labelInsetY;
    double x = p.x() + labelGap;
    double y = p.y() - text.height / 2 - labelInsetY;
    if (x + width > view.width()) x = p.x() - labelGap - width;
    y = std::max(y, 0.0);
    y = std::min(y, view.height() - height);
    return QRectF(x, y, width, height);
}

void roundedRect(QPainter& painter, const QRectF& rect, double radius) {
    // The radius is capped at half the shorter side, so the corners never need more room than the
    // rectangle has.
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    painter.drawRoundedRect(rect, r, r, Qt::AbsoluteSize);
}

void paintPointer(QPainter& painter, const Annotation& a, QSizeF view, const QColor& c) {
    // A 32 px circle: a 3 px ring in the full colour, its inside filled at 30% opacity.
    const QPointF p = scaled(a.points.front(), view);
    painter.setPen(QPen(c, 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(withAlpha(c, 0.3));
    painter.drawEllipse(QRectF(p.x() - pointerRadius, p.y() - pointerRadius, 2 * pointerRadius, 2 * pointerRadius));
}

void paintPen(QPainter& painter, const Annotation& a, QSizeF view, const QColor& c) {
    painter.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Segment by segment: the colour is opaque, so round ends overlapping where segments meet look like round
    // joins, and a path that crosses itself many times would cost the stroker far more than its length.
    for (const QLineF& segment : penSegments(a, view)) painter.drawLine(segment);
}

void paintArrow(QPainter& painter, const Annotation& a, QSizeF view, const QColor& c) {
    painter.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arrowPath(a, view));
}

void paintBox(QPainter& painter, const Annotation& a, QSizeF view, const QColor& c, double pulse) {
    const QRectF rect = boxRect(a, view);
    // The pulse fades the frame from 75% to full opacity and widens it from 3 to 5 px; outline
    // uses the same 3 + 2d width.
    painter.setPen(QPen(withAlpha(c, 0.75 + 0.25 * pulse), 3 + 2 * pulse, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    roundedRect(painter, rect, boxCornerRadius);
}

void paintLabel(QPainter& painter, const Annotation& a, QSizeF view, const QColor& c, double pulse) {
    const LabelText& text = laidOut(a);
    const QRectF box = boxAround(text, scaled(a.points.front(), view), view);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(c, 0.9 + 0.1 * pulse));
    roundedRect(painter, box, labelCornerRadius);
    painter.setPen(Qt::white);
    const QPointF origin(box.x() + labelInsetX, box.y() + labelInsetY);
    for (int i = 0; i < text.lines; ++i) text.layout.lineAt(i).draw(&painter, origin);
}

std::vector<QLineF> penSegments(const Annotation& a, QSizeF view) {
    std::vector<QLineF> segments;
    // The cap is maxPenLength times the view's diagonal in pixels. The segment that would pass it
    // is shortened to the remainder and the loop then ends: with a cap of 1000 px and two 600 px
    // segments, the first stays whole and the second is cut to 400.
    const double most = maxPenLength * std::hypot(view.width(), view.height());
    double length = 0;
    for (std::size_t i = 1; i < a.points.size() && length < most; ++i) {
        QLineF segment(scaled(a.points[i - 1], view), scaled(a.points[i], view));
        const double step = segment.length();
        if (length + step > most) segment.setLength(most - length);
        length += step;
        segments.push_back(segment);
    }
    return segments;
}

// A segment of a line of the given width with square ends reaching half the width beyond its points, which
// holds the round ends drawn there.
QPolygon segmentOutline(const QLineF& segment, double width) {
    const double length = segment.length();
    // along is half the width in the segment's direction and across is the same turned a quarter;
    // a zero-length segment (a dot) takes the horizontal direction so it still gets a square. For
    // (0,0)–(10,0) at width 4 the corners are (−2,2), (12,2), (12,−2), (−2,−2).
    const QPointF along = length > 0 ? (segment.p2() - segment.p1()) / length * (width / 2) : QPointF(width / 2, 0);
    const QPointF across(-along.y(), along.x());
    QPolygonF outline;
    outline << segment.p1() - along + across << segment.p2() + along + across << segment.p2() + along - across
            << segment.p1() - along - across;
    return outline.toPolygon();
}

QPainterPath arrowPath(const Annotation& a, QSizeF view) {
    const QPointF from = scaled(a.points.front(), view);
    const QPointF to = scaled(a.points.back(), view);
    // The head follows the direction from the first point to the last; points between them are
    // ignored. Each barb runs 16 px back from the tip at 0.5 rad either side of the shaft.
    const double angle = std::atan2(to.y() - from.y(), to.x() - from.x());
    QPainterPath path(from);
    path.lineTo(to);
    for (double side : {-arrowHeadHalfAngle, arrowHeadHalfAngle}) {
        path.moveTo(to);
        path.lineTo(to.x() - arrowHeadLength * std::cos(angle + side), to.y() - arrowHeadLength * std::sin(angle + side));
    }
    return path;
}

QRectF boxRect(const Annotation& a, QSizeF view) {
    constexpr double far = std::numeric_limits<double>::infinity();
    // Bounding box of every point, each side at least 4 px so a box of one point still shows;
    // paint and outline return before reaching it when there are no points.
    double left = far, top = far, right = -far, bottom = -far;
    for (const auto& point : a.points) {
        const QPointF p = scaled(point, view);
        left = std::min(left, p.x());
        top = std::min(top, p.y());
        right = std::max(right, p.x());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(left, top, std::max(right - left, boxMinimumSide), std::max(bottom - top, boxMinimumSide));
}

QPainterPath roundedPath(const QRectF& rect, double radius) {
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    QPainterPath path;
    path.addRoundedRect(rect, r, r, Qt::AbsoluteSize);
    return path;
}

// Half a pixel: what a window without translucency shows stops where the antialiased rim begins.
constexpr double shapeInset = 0.5;

QPainterPath stroked(const QPainterPath& path, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(join);
    return stroker.createStroke(path);
}

// The area a covers with pulse amplitude d; narrowed by `inset` on every side, which leaves out the
// antialiased rim: a window that cannot be translucent would show that rim dark.
QPainterPath outline(const Annotation& a, QSizeF view, double d, double inset = 0) {
    if (a.points.empty()) return {};
    switch (a.kind) {
        // Only the 3 px ring is in the outline; the translucent fill inside it is not part of the
        // shape.
        case Annotation::Kind::pointer: {
            const QPointF p = scaled(a.points.front(), view);
            QPainterPath ring;
            ring.addEllipse(QRectF(p.x() - pointerRadius, p.y() - pointerRadius, 2 * pointerRadius, 2 * pointerRadius));
            return stroked(ring, 3 - 2 * inset, Qt::FlatCap, Qt::MiterJoin);
        }
        case Annotation::Kind::pen: {
            QPainterPath path;
            for (const QLineF& segment : penSegments(a, view)) {
                // Square-ended segment outlines stand in for the round caps and joins paintPen
                // draws, which they contain.
                path.addPolygon(QPolygonF(segmentOutline(segment, 4 - 2 * inset)));
            }
            return path;
        }
        case Annotation::Kind::arrow: return stroked(arrowPath(a, view), 4 - 2 * inset, Qt::RoundCap, Qt::MiterJoin);
        case Annotation::Kind::box:
            return stroked(roundedPath(boxRect(a, view), boxCornerRadius), 3 + 2 * d - 2 * inset, Qt::FlatCap,
                           Qt::MiterJoin);
        case Annotation::Kind::label:
            return roundedPath(labelBox(a, view).adjusted(inset, inset, -inset, -inset), labelCornerRadius);
    }
    return {};
}

}  // namespace

QPointF scaled(const Annotation::Point& p, QSizeF view) { return QPointF(p[0] * view.width(), p[1] * view.height()); }

double penLength(const Annotation& a) {
    if (a.kind != Annotation::Kind::pen) return 0;
    double length = 0;
    for (std::size_t i = 1; i < a.points.size(); ++i) {
        length += std::hypot(a.points[i][0] - a.points[i - 1][0], a.points[i][1] - a.points[i - 1][1]);
    }
    // Summed in point units and divided by √2, the diagonal of the unit square, then capped at
    // maxPenLength: a stroke from (0,0) to (1,1) gives 1 before the cap. Other kinds have length
    // 0.
    return std::min(length / std::sqrt(2.0), maxPenLength);
}

// sin(5·phase) mapped from −1..1 to 0..1, so phase 0 gives 0.5; an annotation without pulse always
// gives 0.
double pulseAmount(const Annotation& a, double phase) { return a.pulse ? (std::sin(5 * phase) + 1) * 0.5 : 0; }

QRectF labelBox(const Annotation& a, QSizeF view) {
    return boxAround(laidOut(a), scaled(a.points.front(), view), view);
}

QRectF bounds(const Annotation& a, QSizeF view) {
    // A pulsing annotation is measured at full pulse (d = 1), so the rectangle holds it at every
    // phase.
    const QPainterPath widest = outline(a, view, a.pulse ? 1 : 0);
    if (widest.isEmpty()) return {};
    // Antialiasing reaches a pixel beyond the outline.
    return widest.boundingRect().adjusted(-2, -2, 2, 2);
}

QRegion shape(const Annotation& a, QSizeF view, double phase) {
    QRegion region;
    // Pen segments are united as regions: a QPainterPath uses the odd-even fill rule by default,
    // so overlapping segment outlines in one path would cancel where they overlap.
    if (a.kind == Annotation::Kind::pen) {
        for (const QLineF& segment : penSegments(a, view)) region += QRegion(segmentOutline(segment, 4 - 2 * shapeInset));
        return region;
    }
    for (const QPolygonF& polygon : outline(a, view, pulseAmount(a, phase), shapeInset).toFillPolygons()) {
        region += QRegion(polygon.toPolygon(), Qt::WindingFill);
    }
    return region;
}

void paint(QPainter& painter, const Annotation& a, QSizeF view, double phase) {
    if (a.points.empty()) return;
    const QColor c = colorFromHex(a.color);
    const double pulse = pulseAmount(a, phase);
    // save and restore keep the pen, brush and antialiasing hint set here from reaching the
    // caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    switch (a.kind) {
        case Annotation::Kind::pointer: paintPointer(painter, a, view, c); break;
        case Annotation::Kind::pen: paintPen(painter, a, view, c); break;
        case Annotation::Kind::arrow: paintArrow(painter, a, view, c); break;
        case Annotation::Kind::box: paintBox(painter, a, view, c, pulse); break;
        case Annotation::Kind::label: paintLabel(painter, a, view, c, pulse); break;
    }
    painter.restore();
}

}  // namespace ondrava::AnnotationPainter
