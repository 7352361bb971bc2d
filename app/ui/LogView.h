// The read-only log text of the main window: appends line by line and follows the end only while the
// customer has not scrolled up. Main thread only; owned by its parent widget.
#pragma once

#include <QPlainTextEdit>

namespace ondrava {

class LogView : public QPlainTextEdit {
public:
    // Above this share of the scroll range the view counts as being at the end and keeps following it.
    static constexpr double followThreshold = 0.98;

    explicit LogView(QWidget* parent = nullptr);

    // Adds one line as plain text (after a line feed unless the view is empty); keeps every line.
    void append(const QString& line);
    // Whether the view shows the end: no scroll range at all, or scrolled past the threshold.
    bool followingEnd() const;
};

}  // namespace ondrava
