// The read-only log text of the main window: appends the lines that came since the last turn of the event
// loop together, keeps the latest lines only, and follows the end only while the customer has not scrolled
// up. Main thread only; owned by its parent widget.
#pragma once

#include <deque>

#include <QPlainTextEdit>
#include <QTimer>

#include "app/session/AgentLog.h"

namespace ondrava {

class LogView : public QPlainTextEdit {
public:
    // Above this share of the scroll range the view counts as being at the end and keeps following it.
    static constexpr double followThreshold = 0.98;
    // Lines come from the server too (command names, refusals), as fast as it sends them; the view keeps as
    // many as the shared log, whose whole text "Chép nhật ký" copies anyway.
    static constexpr int maxLines = static_cast<int>(AgentLog::maxLines);

    explicit LogView(QWidget* parent = nullptr);

    // Adds one line as plain text (after a line feed unless the view is empty) on the event loop's next
    // turn, with every other line that comes before it: a flood of lines is laid out once, not line by line.
    // Beyond maxLines the oldest goes, and a customer who scrolled up keeps seeing the same lines while they
    // last.
    void append(const QString& line);
    // Adds the lines waiting now.
    void flush();
    // Whether the view shows the end: no scroll range at all, or scrolled past the threshold.
    bool followingEnd() const;

private:
    std::deque<QString> pending_;
    QTimer flushTimer_;
};

}  // namespace ondrava
