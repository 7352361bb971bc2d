/*
 * Runs the application's launch, quit and menu bar. Launch builds the menu, makes the main window,
 * gives it the menu, routes the window's close to the quit function and shows it. A link that
 * open() receives before then is parked in pendingURL_ and handed on at the end of launch, so no
 * link reaches a window that does not exist yet. Each link becomes an invite credential that
 * starts a session in the window, or a log line when it is not one. The edit items act on the
 * focused line or plain-text control and are enabled by what that control allows.
 */
#include "app/ui/AppDelegate.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>

#include "app/ui/MainWindowView.h"

namespace ondrava {
namespace {

// The editing items act on whichever text control has the focus, as the standard items do.
template <typename LineAction, typename TextAction>
void onFocusedText(LineAction lineAction, TextAction textAction) {
    // Any other focused widget, or no focus at all, gets no action, so the item does nothing.
    QWidget* focused = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focused)) {
        lineAction(*line);
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(focused)) {
        textAction(*text);
    }
}

// What the focused control allows: any text control can be copied from and selected; only an editable one
// can be cut from or pasted into (the log is read-only).
struct Editing {
    bool text = false;
    bool editable = false;
};

Editing focusedEditing() {
    QWidget* focused = QApplication::focusWidget();
    // A disabled or read-only control still counts as text, so copy and select-all stay enabled
    // for the read-only log while cut and paste do not.
    if (auto* line = qobject_cast<QLineEdit*>(focused)) return {true, line->isEnabled() && !line->isReadOnly()};
    if (auto* text = qobject_cast<QPlainTextEdit*>(focused)) return {true, text->isEnabled() && !text->isReadOnly()};
    return {};
}

}  // namespace

AppDelegate::AppDelegate(WindowFactory makeWindow, std::function<void()> quit, AgentLog* log)
    : makeWindow_(std::move(makeWindow)), quit_(std::move(quit)), log_(log) {}

void AppDelegate::applicationDidFinishLaunching() {
    QMenuBar* menu = buildMenu();
    window_ = makeWindow_();
    window_->view().setMenuBar(menu);
    window_->onClosed = quit_;
    window_->show();
    // The parked link is moved out and cleared before it is handled, so it is handled once.
    if (pendingURL_) {
        const std::string url = std::move(*pendingURL_);
        pendingURL_.reset();
        handle(url);
    }
}

void AppDelegate::open(const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    if (window_) {
        handle(urls.front());
    } else {
        // Before launch, a later call replaces a link parked earlier, so only the last one
        // received is opened.
        pendingURL_ = urls.front();
    }
}

void AppDelegate::handle(const std::string& url) {
    const auto credential = Credential::invite(url);
    // A link that is no invite is only logged, and the window and any running session stay as they
    // are.
    if (!credential) {
        log_->add("[lỗi] Link không hợp lệ.");
        return;
    }
    // begin() returns at once while a session runs, so a link that arrives then is dropped.
    window_->begin(*credential);
}

void AppDelegate::applicationWillTerminate() {
    // Quitting before launch has finished leaves no window, and so no session, to end.
    if (!window_) return;
    const std::shared_ptr<SupportSession> session = window_->session();
    if (!session || session->ended()) return;
    session->end();
}

QMenuBar* AppDelegate::buildMenu() {
    auto* bar = new QMenuBar();
    QMenu* app = bar->addMenu(QStringLiteral("Ondrava"));
    QAction* quit = app->addAction(QStringLiteral("Thoát Ondrava"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, [this] {
        if (quit_) quit_();
    });

    QMenu* edit = bar->addMenu(QStringLiteral("Sửa"));
    // Each item gets the platform's standard key and, when triggered, runs the action that matches
    // whichever control has the focus at that moment.
    const auto item = [edit](const char* title, QKeySequence::StandardKey key, auto lineAction, auto textAction) {
        QAction* action = edit->addAction(QString::fromUtf8(title));
        action->setShortcut(key);
        QObject::connect(action, &QAction::triggered, [lineAction, textAction] { onFocusedText(lineAction, textAction); });
        return action;
    };
    QAction* cut = item("Cắt", QKeySequence::Cut, [](QLineEdit& l) { l.cut(); }, [](QPlainTextEdit& t) { t.cut(); });
    QAction* copy = item("Chép", QKeySequence::Copy, [](QLineEdit& l) { l.copy(); }, [](QPlainTextEdit& t) { t.copy(); });
    QAction* paste =
        item("Dán", QKeySequence::Paste, [](QLineEdit& l) { l.paste(); }, [](QPlainTextEdit& t) { t.paste(); });
    QAction* selectAll = item("Chọn tất cả", QKeySequence::SelectAll, [](QLineEdit& l) { l.selectAll(); },
                              [](QPlainTextEdit& t) { t.selectAll(); });
    const auto follow = [cut, copy, paste, selectAll] {
        const Editing editing = focusedEditing();
        cut->setEnabled(editing.editable);
        paste->setEnabled(editing.editable);
        copy->setEnabled(editing.text);
        selectAll->setEnabled(editing.text);
    };
    // Run once now so the items start in the right state before any focus change.
    follow();
    // Focus moves between the code field and the log, and the field is disabled while a session runs.
    QObject::connect(qApp, &QApplication::focusChanged, bar, follow);
    // Also recomputed when the menu opens, which catches changes that focusChanged does not
    // report, such as a control being disabled while it keeps the focus.
    QObject::connect(edit, &QMenu::aboutToShow, bar, follow);
    return bar;
}

}  // namespace ondrava
