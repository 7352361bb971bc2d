/*
 * Lays out the label's text with QTextLayout at the contents width and paints only the lines that
 * the contents height holds, one line spacing apart. The last of these lines takes the rest of the
 * text, elided.
 */
#include "app/ui/ElidingParagraph.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace ondrava {
namespace {

QString withoutTrailingSpace(QString line) {
    while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
    return line;
}

}  // namespace

ElidingParagraph::ElidingParagraph(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

QStringList ElidingParagraph::shownLines() const {
    QString full = text();
    // QTextLayout breaks a line at a line separator inside one paragraph, so each newline still
    // starts a new line.
    full.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QFontMetricsF metrics(font());
    const qreal width = contentsRect().width();
    // At least one line is always shown, even when the height is less than one line spacing; a
    // height of 40 with a spacing of 15 gives room for 2.
    const int room = std::max(1, static_cast<int>(contentsRect().height() / metrics.lineSpacing()));

    QTextLayout layout(full, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() + 1 < room) {
            lines << withoutTrailingSpace(full.mid(line.textStart(), line.textLength()));
            continue;
        }
        // The last line that fits takes the rest, cut at its end when the rest is longer.
        QString rest = withoutTrailingSpace(full.mid(line.textStart()));
        // A forced break inside the rest would hide everything after it, so the rest stops at the
        // break and gets "…". The cut then shows even when the first part fits the width.
        if (const qsizetype lineBreak = rest.indexOf(QChar::LineSeparator); lineBreak >= 0) {
            rest = withoutTrailingSpace(rest.left(lineBreak)) + QStringLiteral("…");
        }
        lines << metrics.elidedText(rest, Qt::ElideRight, width);
        break;
    }
    layout.endLayout();
    return lines;
}

void ElidingParagraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetricsF metrics(font());
    const QRect area = contentsRect();
    qreal y = area.top();
    for (const QString& line : shownLines()) {
        painter.drawText(QRectF(area.left(), y, area.width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignTop,
                         line);
        y += metrics.lineSpacing();
    }
}

}  // namespace ondrava
