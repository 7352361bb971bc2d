// A one-line plain-text label that cuts its text with an ellipsis at the end to fit its width. Main thread
// only; owned by its parent widget.
#pragma once

#include <QLabel>

namespace ondrava {

class ElidingLabel : public QLabel {
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    // The whole text, before any cut.
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
};

}  // namespace ondrava
