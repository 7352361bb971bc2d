// The widgets of the main window, laid out at their fixed places in a 480×620 content area; no behaviour
// beyond reporting the close request. Main thread only; owned by the MainWindow controller, it owns its
// child widgets.
#pragma once

#include <functional>

#include <QWidget>

#include "app/ui/CodeField.h"
#include "app/ui/ElidingParagraph.h"

class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;

namespace ondrava {

class ElidingLabel;
class LogView;

class MainWindowView : public QWidget {
public:
    static constexpr int contentWidth = 480;
    static constexpr int contentHeight = 620;

    MainWindowView();

    // Runs when the window is asked to close (title bar, window manager); the window hides afterwards.
    std::function<void()> onClose;

    // Puts the application's menu bar above the content area; the content keeps its size.
    void setMenuBar(QMenuBar* bar);
    // Shows a permission's mark, text and colour, and its button only while the permission is missing.
    static void showPermission(QLabel& line, QPushButton& button, bool granted, const QString& what);
    // Limits a text from outside to what the detail line can ever show.
    static QString boundedDetail(const QString& text);

    QWidget* content;
    ElidingLabel* statusTitle;
    ElidingParagraph* statusDetail;
    CodeField* codeField;
    QPushButton* connectButton;
    QPushButton* getCodeButton;
    QLabel* myCode;
    QLabel* consent;
    QLabel* permissionsHeading;
    QLabel* screenPerm;
    QLabel* axPerm;
    QPushButton* screenPermButton;
    QPushButton* axPermButton;
    LogView* logView;
    QPushButton* endButton;
    QPushButton* copyLogButton;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace ondrava
