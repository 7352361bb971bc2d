/*
 * Tests AppDelegate with a window factory that builds MainWindow from the fixture's services and a
 * quit callback that counts calls. The delegate creates the window only at launch, adds a menu bar
 * with quit and edit items, enables the edit items from the focused control when the menu is about
 * to show, and starts joins from links. Links that arrive before launch are held and only the last
 * one counts; after launch a call uses its first URL, and nothing new starts while a session runs.
 * Terminating ends a running session and is harmless when repeated.
 */
#include <string>
#include <vector>

#include <QMenu>
#include <QMenuBar>
#include <QApplication>
#include <QPushButton>

#include "app/ui/LogView.h"
#include "support/WaitFor.h"

#include "app/ui/AppDelegate.h"
#include "ui/MainWindowFixture.h"

namespace ondrava::test {
namespace {

// The token is 32 copies of one character, so a test can tell which link a join came from.
std::string link(char digit) {
    return "quellin://redeem?origin=http://localhost:19574&token=qlv_" + std::string(32, digit);
}

class AppDelegateTest : public MainWindowFixture {
protected:
    // Members are constructed before this body runs, so delegate already exists; dropping the
    // fixture's window leaves creating it to the delegate at launch.
    AppDelegateTest() { window.reset(); }

    // The token that the pending join carries, or empty.
    std::string joinedToken() {
        if (!http->pending()) return {};
        // Assumes the pending body is a JSON object; a missing inviteToken gives an empty string.
        return pendingBody()->string("inviteToken").value_or("");
    }

    int quits = 0;
    AppDelegate delegate{[this] { return window = MainWindow::create(services()); }, [this] { ++quits; }, &log};
};

TEST_F(AppDelegateTest, LaunchShowsTheWindowWithTheMenu) {
    EXPECT_EQ(delegate.window(), nullptr);
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.window(), nullptr);
    EXPECT_TRUE(view().isVisible());
    auto* bar = view().findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    std::vector<std::pair<std::string, std::string>> items;
    for (QAction* top : bar->actions()) {
        for (QAction* item : top->menu()->actions()) {
            items.emplace_back(item->text().toStdString(), item->shortcut().toString(QKeySequence::PortableText).toStdString());
        }
    }
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                         {"Thoát Ondrava", "Ctrl+Q"}, {"Cắt", "Ctrl+X"}, {"Chép", "Ctrl+C"}, {"Dán", "Ctrl+V"},
                         {"Chọn tất cả", "Ctrl+A"}}));
    // The second top-level menu is the edit menu whose items are checked in the next test.
    EXPECT_EQ(bar->actions().at(1)->text(), QStringLiteral("Sửa"));
    // The content area keeps its size below the menu bar.
    EXPECT_EQ(view().content->size(), QSize(480, 620));

    // The first item of the first menu is quit; triggering it counts once, and closing the window
    // counts a second quit.
    bar->actions().at(0)->menu()->actions().at(0)->trigger();
    EXPECT_EQ(quits, 1);
    view().close();
    EXPECT_EQ(quits, 2);
}

TEST_F(AppDelegateTest, EditingItemsActOnlyWhereTheFocusedControlAllows) {
    delegate.applicationDidFinishLaunching();
    QMenu* edit = view().findChild<QMenuBar*>()->actions().at(1)->menu();
    struct Case {
        const char* where;
        QWidget* focus;
        std::vector<bool> enabled;  // cut, copy, paste, select all
    };
    const Case cases[] = {
        {"the read-only log", view().logView, {false, true, false, true}},
        {"the code field", view().codeField, {true, true, true, true}},
        {"a button", view().copyLogButton, {false, false, false, false}},
    };
    // The window is activated so that setFocus can give focus on the offscreen platform, and focus
    // arrives through Qt's event loop, hence the wait.
    view().activateWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        c.focus->setFocus();
        ASSERT_TRUE(waitForQt([&] { return QApplication::focusWidget() == c.focus; }));
        // The menu is never opened, so aboutToShow is emitted by hand; the expected states hold
        // only if they are recomputed on that signal.
        emit edit->aboutToShow();
        std::vector<bool> enabled;
        for (QAction* action : edit->actions()) enabled.push_back(action->isEnabled());
        EXPECT_EQ(enabled, c.enabled);
    }
}

// Neither link posts before launch; at launch only the later one starts a join, and nothing stays
// pending.
TEST_F(AppDelegateTest, OfTwoLinksBeforeLaunchTheSecondCounts) {
    delegate.open({link('a')});
    delegate.open({link('b')});
    EXPECT_EQ(http->posted(), 0u);
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(joinedToken(), "qlv_" + std::string(32, 'b'));
    EXPECT_EQ(http->posted(), 1u);
    EXPECT_FALSE(delegate.pendingURL());
}

// Of several URLs in one call only the first counts; once a join runs, a further link and an empty
// list post nothing.
TEST_F(AppDelegateTest, OfTwoUrlsInOneCallTheFirstCounts) {
    delegate.applicationDidFinishLaunching();
    delegate.open({link('c'), link('d')});
    EXPECT_EQ(joinedToken(), "qlv_" + std::string(32, 'c'));
    delegate.open({link('e')});  // a session runs: nothing more starts
    EXPECT_EQ(http->posted(), 1u);
    delegate.open({});
    EXPECT_EQ(http->posted(), 1u);
}

TEST_F(AppDelegateTest, AnInvalidLinkOnlyLogs) {
    delegate.applicationDidFinishLaunching();
    view().codeField->setText("12");
    const auto before = logTexts();
    // The origin is not localhost, so the link is refused: exactly one error line is added, no
    // request goes out, and status and code field stay as they were.
    delegate.open({"quellin://redeem?origin=https://evil.example&token=qlv_" + std::string(32, 'a')});
    auto expected = before;
    expected.push_back("[lỗi] Link không hợp lệ.");
    EXPECT_EQ(logTexts(), expected);
    EXPECT_EQ(http->posted(), 0u);
    EXPECT_EQ(title(), QStringLiteral("Chưa kết nối"));
    EXPECT_EQ(view().codeField->text(), QStringLiteral("12"));
}

TEST_F(AppDelegateTest, QuittingEndsARunningSessionForTheCustomer) {
    delegate.applicationWillTerminate();  // before launch: nothing to end
    delegate.applicationDidFinishLaunching();
    delegate.applicationWillTerminate();  // no session
    delegate.open({link('a')});
    ASSERT_TRUE(http->answer(200, R"({"agentToken":"tok"})"));
    sockets.last().open();
    // The session is held here so its ended state can still be checked after terminating.
    auto session = window->session();
    delegate.applicationWillTerminate();
    EXPECT_TRUE(session->ended());
    EXPECT_TRUE(sockets.last().closedByOwner);
    EXPECT_EQ(detail(), QStringLiteral("Anh/chị đã kết thúc phiên hỗ trợ."));
    // A fourth call after the session ended has no further visible effect.
    delegate.applicationWillTerminate();  // already ended: nothing more
}

}  // namespace
}  // namespace ondrava::test
