// Draws one annotation with a QPainter. Pure drawing, apart from the layouts of recent label texts it keeps;
// main thread only (it lays out text).
#pragma once

#include <cstddef>

#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSizeF>

#include "agent_core/annotations/Annotation.h"

class QPainter;

namespace ondrava::AnnotationPainter {

// Normalised [x, y] to a point of a view of the given size (origin top left, y down).
QPointF scaled(const Annotation::Point& p, QSizeF view);

// The pulse amplitude, 0 to 1, at the given animation phase; 0 for a drawing that does not pulse.
double pulseAmount(const Annotation& a, double phase);

// Where a label's rounded box goes in a view of the given size: right of its point, or left of it when it
// would cross the right edge, and pushed inside at the top and bottom.
QRectF labelBox(const Annotation& a, QSizeF view);

// Draws a onto painter over a view of the given size; the painter's state is left as it was found.
void paint(QPainter& painter, const Annotation& a, QSizeF view, double phase);

// Every pixel that painting a may touch at any phase, antialiasing included; empty when it draws nothing.
QRectF bounds(const Annotation& a, QSizeF view);
// The pixels a covers at least half opaque at the given phase, from its outline: what a window that cannot
// be translucent shows of it (a pointer's faint fill is left out, its ring kept).
QRegion shape(const Annotation& a, QSizeF view, double phase);

// Longest line a pen draws, in diagonals of the view: a hand-drawn stroke crosses the screen a few times at
// most, while a pen of 400 points flung from edge to edge would cost hundreds of diagonals to draw.
constexpr double maxPenLength = 8;
// The length a pen draws in diagonals of the view (normalised coordinates as if the view were square), at
// most maxPenLength; 0 for every other kind.
double penLength(const Annotation& a);

// Longest label text laid out, in bytes. A label holds at most 120 characters, but one character may carry
// any number of combining marks; no real label comes near this.
constexpr std::size_t maxLabelBytes = 1024;

}  // namespace ondrava::AnnotationPainter
