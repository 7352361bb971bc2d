/*
 * Paints the placeholder of a focused, empty, centred line edit on top of what QLineEdit drew,
 * inside the same contents rectangle the style uses for the text.
 */
#include "app/ui/CodeField.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace ondrava {
namespace {

// QLineEdit's own margins around its text line.
constexpr int horizontalMargin = 2;

}  // namespace

CodeField::CodeField(QWidget* parent) : QLineEdit(parent) {}

void CodeField::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    // Unfocused, or not centred, Qt has drawn the placeholder itself.
    if (!hasFocus() || !(alignment() & Qt::AlignHCenter) || !text().isEmpty() || placeholderText().isEmpty()) return;
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    area = area.marginsRemoved(textMargins());
    const QFontMetrics metrics = fontMetrics();
    // The line is centred vertically in the area, rounding half up: an area 21 high and a font 14
    // high give a top offset of (21 - 14 + 1) / 2 = 4.
    const QRect line(area.x() + horizontalMargin, area.y() + (area.height() - metrics.height() + 1) / 2,
                     area.width() - 2 * horizontalMargin, metrics.height());
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // A placeholder wider than the line ends in an ellipsis instead of running past the margins.
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter,
                     metrics.elidedText(placeholderText(), Qt::ElideRight, line.width()));
}

}  // namespace ondrava
