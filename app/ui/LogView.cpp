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
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(0);
    QObject::connect(&flushTimer_, &QTimer::timeout, this, [this] { flush(); });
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
    pending_.push_back(line);
    // Lines older than the last maxLines would go again at once.
    if (pending_.size() > static_cast<std::size_t>(maxLines)) pending_.pop_front();
    if (!flushTimer_.isActive()) flushTimer_.start();
}

void LogView::flush() {
    flushTimer_.stop();
    if (pending_.empty()) return;
    const bool follow = followingEnd();
    QScrollBar* bar = verticalScrollBar();
    int kept = bar->value();
    // The document drops its oldest blocks as these lines come; the scroll position counts laid-out lines,
    // so the view stays on what it showed by moving up as many lines as those blocks took.
    const int shown = document()->isEmpty() ? 0 : document()->blockCount();
    int going = shown + static_cast<int>(pending_.size()) - maxLines;
    for (QTextBlock block = document()->firstBlock(); going > 0 && block.isValid(); block = block.next(), --going) {
        kept -= std::max(1, block.lineCount());
    }
    kept = std::max(0, kept);
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    for (const QString& line : pending_) {
        // The empty document already holds one empty block: the first line goes into it.
        if (!document()->isEmpty()) end.insertBlock();
        end.insertText(line);
    }
    end.endEditBlock();
    pending_.clear();
    if (follow) {
        bar->setValue(bar->maximum());
    } else {
        bar->setValue(kept);
    }
}

}  // namespace ondrava
