// The one conversion from frames measured from a bottom-left origin (y up) to Qt's top-left origin (y down).
// Pure; any thread.
#pragma once

#include <QRect>
#include <QRectF>

namespace ondrava {

// frame: x, y of its bottom-left corner, width, height, inside a container of the given height whose own
// origin is its bottom-left corner. Gives the same frame measured from the container's top-left corner.
inline QRect fromBottomLeft(const QRectF& frame, qreal containerHeight) {
    return QRectF(frame.x(), containerHeight - frame.y() - frame.height(), frame.width(), frame.height()).toRect();
}

}  // namespace ondrava
