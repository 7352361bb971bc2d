// A wrapping plain-text label of fixed height that shows as many whole lines as the height holds and cuts
// the last of them with "…" when more text follows, so no line is ever drawn cut through its glyphs. text()
// stays the whole text. Main thread only; owned by its parent widget.
#pragma once

#include <QLabel>
#include <QStringList>

namespace ondrava {

class ElidingParagraph : public QLabel {
public:
    explicit ElidingParagraph(QWidget* parent = nullptr);

    // The lines as they are drawn.
    QStringList shownLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ondrava
