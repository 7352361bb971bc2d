// The customer's desktop for the browser tests, as one small X client: a window of four known colours on
// the first monitor, a window with a text field filling the second, and a command line on stdin that
// the test drives it with (each command a JSON line, each answer a JSON line on stdout). Main thread only.
#pragma once

#include <memory>
#include <vector>

#include <QJsonObject>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QWidget>

#include "XHand.h"

namespace ondrava::test {

class TestDesktop : public QObject {
public:
    explicit TestDesktop(XHand& hand);

    // Shows the windows; false when the display has fewer than two monitors.
    bool show();
    // What the test needs to know first: where the windows are.
    QJsonObject layout() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void command();
    QJsonObject run(const QJsonObject& request);

    XHand& hand_;
    std::unique_ptr<QWidget> colours_;
    std::unique_ptr<QWidget> typing_;
    QLineEdit* field_ = nullptr;
    QWidget* patch_ = nullptr;
    QSocketNotifier input_;
    bool flashed_ = false;
    int keyPresses_ = 0;
    struct Press {
        int x, y, button;
    };
    std::vector<Press> presses_;
};

}  // namespace ondrava::test
