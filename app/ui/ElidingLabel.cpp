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
    if (keptTail_ == 0 || metrics.horizontalAdvance(full_) <= width()) {
        setText(metrics.elidedText(full_, Qt::ElideRight, width()));
        return;
    }
    const QString tail = full_.right(keptTail_);
    const int room = std::max(0, width() - metrics.horizontalAdvance(tail));
    QString head = metrics.elidedText(full_.left(full_.size() - keptTail_), Qt::ElideRight, room);
    // Too narrow for even the ellipsis: the cut still shows.
    if (head.isEmpty()) head = QString(QChar(0x2026));
    setText(head + tail);
}

}  // namespace ondrava
