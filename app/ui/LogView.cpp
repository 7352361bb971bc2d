#include "app/ui/LogView.h"

#include <algorithm>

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
    document()->setMaximumBlockCount(maxLines);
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
    int kept = bar->value();
    if (document()->blockCount() >= maxLines && !document()->isEmpty()) {
        // The document drops its oldest block as this line comes; the scroll position counts laid-out lines, so
        // the view stays on what it showed by moving up as many lines as that block took.
        kept = std::max(0, kept - std::max(1, document()->firstBlock().lineCount()));
    }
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
