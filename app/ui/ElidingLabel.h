// A one-line plain-text label that cuts its text with an ellipsis to fit its width: at the end, or, when the
// text ends in wording that must always show, at the end of what comes before that wording. Main thread
// only; owned by its parent widget.
#pragma once

#include <QLabel>

namespace ondrava {

class ElidingLabel : public QLabel {
public:
    // Longest part of the text laid out, in UTF-16 code units: far more than a line of any label holds, and
    // an outside text of megabytes costs no more than this.
    static constexpr qsizetype maxLaidOut = 512;

    explicit ElidingLabel(QWidget* parent = nullptr);

    // The last keptTail characters of text are never cut.
    void setFullText(const QString& text, qsizetype keptTail = 0);
    // The whole text, before any cut.
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
    qsizetype keptTail_ = 0;
};

}  // namespace ondrava
