#include "app/ui/ElidingLabel.h"

#include <QFontMetrics>

namespace ondrava {

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

void ElidingLabel::setFullText(const QString& text) {
    full_ = text;
    elide();
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidingLabel::elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, width())); }

}  // namespace ondrava
