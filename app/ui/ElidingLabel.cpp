#include "app/ui/ElidingLabel.h"

#include <algorithm>

#include <QFontMetrics>

namespace ondrava {

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

void ElidingLabel::setFullText(const QString& text, qsizetype keptTail) {
    full_ = text;
    keptTail_ = std::clamp<qsizetype>(keptTail, 0, text.size());
    elide();
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidingLabel::elide() {
    const QFontMetrics metrics = fontMetrics();
    // Only a line's worth of the text is laid out: what comes before the kept tail is cut first.
    QString head = full_.left(full_.size() - keptTail_);
    if (head.size() > maxLaidOut) {
        qsizetype cut = maxLaidOut;
        if (head.at(cut - 1).isHighSurrogate()) --cut;
        head = head.left(cut) + QChar(0x2026);
    }
    const QString tail = full_.right(keptTail_);
    if (keptTail_ == 0 || metrics.horizontalAdvance(head + tail) <= width()) {
        setText(metrics.elidedText(head + tail, Qt::ElideRight, width()));
        return;
    }
    const int room = std::max(0, width() - metrics.horizontalAdvance(tail));
    QString shownHead = metrics.elidedText(head, Qt::ElideRight, room);
    // Too narrow for even the ellipsis: the cut still shows.
    if (shownHead.isEmpty()) shownHead = QString(QChar(0x2026));
    setText(shownHead + tail);
}

}  // namespace ondrava
