#include "app/ui/LogView.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace ondrava {

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    mono.setWeight(QFont::Normal);
    setFont(mono);
    document()->setDocumentMargin(4);
    // Selecting with the mouse and copying stay possible; no caret blinks in a text nobody types into.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::ClickFocus);
}

bool LogView::followingEnd() const {
    const QScrollBar* bar = verticalScrollBar();
    if (!bar || bar->maximum() <= bar->minimum()) return true;
    const double position =
        static_cast<double>(bar->value() - bar->minimum()) / static_cast<double>(bar->maximum() - bar->minimum());
    return position > followThreshold;
}

void LogView::append(const QString& line) {
    const bool follow = followingEnd();
    QScrollBar* bar = verticalScrollBar();
    const int kept = bar->value();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // The empty document already holds one empty block: the first line goes into it.
    if (!document()->isEmpty()) end.insertBlock();
    end.insertText(line);
    if (follow) {
        bar->setValue(bar->maximum());
    } else {
        bar->setValue(kept);
    }
}

}  // namespace ondrava
