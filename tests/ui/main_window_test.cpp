/*
 * Drives the main window through MainWindowFixture and checks what the customer sees: status title
 * and detail, which controls are enabled, the permission rows, the help box and the log view. Each
 * test types or presses as a customer would. It then steers the session by answering the fixture's
 * http requests, opening, dropping or feeding its sockets and advancing its queue, so reconnects,
 * timers and server replies happen in a set order. typeAndConnect starts a session and joinAndOpen
 * brings it to the running state. Tests that end a session expect the window back in its idle
 * state, ready for another code.
 */
#include <functional>
#include <string>

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include "app/base/PermissionsNeeded.h"
#include "support/Artifacts.h"
#include "app/session/Machine.h"
#include "app/ui/LogView.h"
#include "ui/MainWindowFixture.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// Title and detail expected whenever a typed code is refused; no session is started for these.
const char* const wrongTitle = "Mã chưa đúng";
const char* const wrongDetail = "Mã gồm 6 chữ số, nhân viên gửi qua Zalo, SMS hoặc đọc qua điện thoại.";

class MainWindowTest : public MainWindowFixture {};

TEST_F(MainWindowTest, StartsIdleWithTheInitialTexts) {
    EXPECT_EQ(title(), QStringLiteral("Chưa kết nối"));
    EXPECT_EQ(detail(), QStringLiteral("Nhập mã nhân viên gửi, hoặc bấm “Lấy mã hỗ trợ” rồi đọc mã cho nhân viên."));
    EXPECT_EQ(view().windowTitle(), QStringLiteral("Ondrava — Quellin"));
    EXPECT_EQ(view().content->size(), QSize(480, 620));
    EXPECT_EQ(view().codeField->placeholderText(), QStringLiteral("6 số"));
    EXPECT_TRUE(view().codeField->text().isEmpty());
    EXPECT_TRUE(view().myCode->text().isEmpty());
    // The same four flags are expected after each return to idle; while a session is connecting
    // only the fourth one is on.
    EXPECT_EQ(enabled(), (Enabled{true, true, true, false}));
    // Frames are measured from the bottom-left corner of the content area.
    EXPECT_EQ(view().statusTitle->geometry(), QRect(20, 620 - 578 - 24, 440, 24));
    EXPECT_EQ(view().endButton->geometry(), QRect(320, 620 - 16 - 30, 140, 30));
    EXPECT_EQ(view().axPermButton->geometry(), QRect(350, 620 - 262 - 26, 110, 26));
}

// One row of the typed-code table: what goes into the field, whether Return or the connect button
// submits it, and the code expected in the join request.
struct TypedCase {
    const char* typed;
    bool viaReturn;
    const char* joinedCode;  // null: refused as a wrong code
};

class TypedCode : public MainWindowFixture, public testing::WithParamInterface<TypedCase> {};

TEST_P(TypedCode, ConnectsOrSaysTheCodeIsWrong) {
    const TypedCase& c = GetParam();
    // Shown and activated so that the Return key reaches the focused field.
    window->show();
    view().codeField->setText(QString::fromUtf8(c.typed));
    if (c.viaReturn) {
        view().activateWindow();
        view().codeField->setFocus();
        QTest::keyClick(view().codeField, Qt::Key_Return);
    } else {
        view().connectButton->click();
    }
    // A refused code leaves the typed text in place for correction, creates no session and posts
    // nothing.
    if (!c.joinedCode) {
        EXPECT_EQ(title(), QString::fromUtf8(wrongTitle));
        EXPECT_EQ(detail(), QString::fromUtf8(wrongDetail));
        EXPECT_EQ(view().codeField->text(), QString::fromUtf8(c.typed));
        EXPECT_EQ(window->session(), nullptr);
        EXPECT_EQ(http->posted(), 0u);
        return;
    }
    // ASSERT rather than EXPECT, because pendingUrl and pendingBody read the one request that must
    // be waiting.
    ASSERT_NE(window->session(), nullptr);
    ASSERT_EQ(http->pending(), 1u);
    EXPECT_EQ(pendingUrl(), std::string(testApiBase) + "/api/support/agent/join");
    EXPECT_EQ(pendingBody()->string("sessionCode"), std::optional<std::string>(c.joinedCode));
    EXPECT_EQ(title(), QStringLiteral("Đang kết nối…"));
    EXPECT_EQ(detail(), QStringLiteral("Đang kết nối tới máy chủ hỗ trợ…"));
}

// Spaces and hyphens are dropped before the code is sent ("123-456" joins as 123456) and outer
// spaces are trimmed. A letter, three digits or an empty field is refused, while eight digits are
// accepted.
INSTANTIATE_TEST_SUITE_P(Table, TypedCode,
                         testing::Values(TypedCase{"123", false, nullptr}, TypedCase{"123", true, nullptr},
                                         TypedCase{"12a 456", false, nullptr}, TypedCase{"", true, nullptr},
                                         TypedCase{"123 456", false, "123456"}, TypedCase{"123-456", true, "123456"},
                                         TypedCase{" 98765432 ", true, "98765432"}));

TEST_F(MainWindowTest, SessionStatusesBecomeTitlesAndTheEndReturnsToIdle) {
    typeAndConnect("123456");
    EXPECT_EQ(enabled(), (Enabled{false, false, false, true}));
    joinAndOpen();
    EXPECT_EQ(title(), QStringLiteral("Đang trong phiên hỗ trợ"));
    EXPECT_EQ(detail(), QStringLiteral("Đã kết nối. Máy này đang trong phiên hỗ trợ."));
    // Dropping the socket with code 0 and running the queue puts the session into its reconnect
    // state. After one second a new socket opens, and a bye received on it ends the session.
    sockets.last().drop(0);
    queue->runPending();
    EXPECT_EQ(title(), QStringLiteral("Đang kết nối lại…"));
    queue->advance(1s);
    sockets.last().open();
    sockets.last().receive(R"({"type":"bye","reason":"closed"})");
    EXPECT_EQ(title(), QStringLiteral("Đã kết thúc"));
    EXPECT_EQ(detail(), QStringLiteral("Nhân viên đã kết thúc phiên hỗ trợ. Cảm ơn anh/chị!"));
    EXPECT_EQ(window->session(), nullptr);
    EXPECT_EQ(enabled(), (Enabled{true, true, true, false}));
    // The field is emptied so the next code starts clean, and a new code then starts a fresh
    // session.
    EXPECT_TRUE(view().codeField->text().isEmpty());

    typeAndConnect("654321");
    EXPECT_NE(window->session(), nullptr);
}

TEST_F(MainWindowTest, WhatTheSystemIsAboutToAskShowsUnderTheSessionsStatusUntilItChanges) {
    typeAndConnect("123456");
    joinAndOpen();
    const QString during = title();
    // A notice about an upcoming system dialog replaces only the detail; the session's title stays
    // as it was.
    notice->post("Lần đầu dùng: khi hệ thống hỏi, bấm “Chia sẻ”.");
    EXPECT_EQ(title(), during);
    EXPECT_EQ(detail(), QStringLiteral("Lần đầu dùng: khi hệ thống hỏi, bấm “Chia sẻ”."));
    sockets.last().drop(0);
    queue->runPending();
    EXPECT_EQ(title(), QStringLiteral("Đang kết nối lại…"));
    // Once the status changes, the notice no longer stands in the detail.
    EXPECT_NE(detail(), QStringLiteral("Lần đầu dùng: khi hệ thống hỏi, bấm “Chia sẻ”."));
    // A window that is gone shows nothing and keeps nothing alive.
    window.reset();
    notice->post("không ai xem");
}

TEST_F(MainWindowTest, NothingStartsASecondSessionWhileOneRuns) {
    typeAndConnect("123456");
    const auto running = window->session();
    const auto posted = http->posted();
    // Re-enabling the field by hand tests the window's own guard instead of relying on the
    // disabled controls.
    view().codeField->setEnabled(true);  // even a control that slipped through changes nothing
    view().codeField->setText("654321");
    // Every way in is tried while the first session runs: the connect action, Return, begin with a
    // credential and the get-code action.
    window->connectPressed();
    QTest::keyClick(view().codeField, Qt::Key_Return);
    window->begin(*Credential::code("111111"));
    window->getCodePressed();
    EXPECT_EQ(window->session(), running);
    EXPECT_EQ(http->posted(), posted);
    // One configuration is built per started session, so any second start would show up here.
    EXPECT_EQ(configs.size(), 1u);
}

TEST_F(MainWindowTest, EndPressedEndsTheSessionForTheCustomer) {
    typeAndConnect("123456");
    joinAndOpen();
    // Ending from the window closes the socket from this side and shows the customer's own ending
    // text, which differs from the text shown after a server's bye.
    view().endButton->click();
    EXPECT_EQ(title(), QStringLiteral("Đã kết thúc"));
    EXPECT_EQ(detail(), QStringLiteral("Anh/chị đã kết thúc phiên hỗ trợ."));
    EXPECT_TRUE(sockets.last().closedByOwner);
    EXPECT_EQ(enabled(), (Enabled{true, true, true, false}));
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheSessionAndAsksToQuit) {
    int quits = 0;
    window->onClosed = [&] { ++quits; };
    window->show();
    typeAndConnect("123456");
    joinAndOpen();
    // Closing the window ends the running session, calls onClosed exactly once and leaves the
    // window hidden.
    view().close();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(view().isVisible());
    EXPECT_EQ(window->session(), nullptr);
    EXPECT_EQ(detail(), QStringLiteral("Anh/chị đã kết thúc phiên hỗ trợ."));
}

TEST_F(MainWindowTest, TheConfigurationComesFromTheSettingEachTime) {
    // With no setting the default AgentConfig is used; the setting is read again at the next
    // start.
    apiBase = std::nullopt;
    typeAndConnect("123456");
    EXPECT_EQ(configs.back(), AgentConfig());
    window->endPressed();
    // Whitespace around the value and a trailing slash are trimmed before it becomes the API base.
    apiBase = "  http://127.0.0.1:19574/ \n";
    typeAndConnect("123456");
    EXPECT_EQ(configs.back().apiBase(), "http://127.0.0.1:19574");
}

TEST_F(MainWindowTest, BeginAsksForScreenRecordingOnlyWhenMissing) {
    typeAndConnect("123456");
    // Screen recording counts as granted here, so starting does not request it; a request is made
    // once it is reported missing.
    EXPECT_EQ(permissions->screenCaptureRequests, 0);
    window->endPressed();
    permissions->screenCapture = false;
    typeAndConnect("123456");
    EXPECT_EQ(permissions->screenCaptureRequests, 1);
}

TEST_F(MainWindowTest, ShowLogsReadyAndTheFirstUseHintWhenScreenRecordingIsMissing) {
    permissions->screenCapture = false;
    window->show();
    // The ready line carries the agent version, the platform name and the architecture; the
    // first-use hint follows it because screen recording is missing.
    const std::string ready = "Sẵn sàng (" + Machine::agentVersion() + ", Hệ Thử, " + Machine::architecture() +
                              "). Nhập mã nhân viên gửi, hoặc bấm “Lấy mã hỗ trợ”.";
    EXPECT_EQ(logTexts(), (std::vector<std::string>{ready, "Lần đầu trên Hệ Thử."}));
    EXPECT_TRUE(view().isVisible());
}

TEST_F(MainWindowTest, PermissionRowsFollowThePortEveryTwoSeconds) {
    permissions->accessibility = false;
    window->show();
    // Granted rows show a check in colour 0x28cd41; a missing row shows a cross in 0xff9500 and a
    // visible button to fix it.
    EXPECT_EQ(view().permissionsHeading->text(), QStringLiteral("Quyền của Hệ Thử"));
    EXPECT_EQ(view().screenPerm->text(), QStringLiteral("✓  Ghi màn hình (để nhân viên xem)"));
    EXPECT_EQ(view().axPerm->text(), QStringLiteral("✗  Điều khiển thử (để nhân viên điều khiển)"));
    EXPECT_EQ(view().screenPerm->palette().color(QPalette::WindowText), QColor(0x28, 0xcd, 0x41));
    EXPECT_EQ(view().axPerm->palette().color(QPalette::WindowText), QColor(0xff, 0x95, 0x00));
    EXPECT_FALSE(view().screenPermButton->isVisible());
    EXPECT_TRUE(view().axPermButton->isVisible());

    // Both rights flip at once. At 1900ms the rows still show the old state, and they change only
    // when the two-second poll comes due at 2000ms.
    permissions->accessibility = true;
    permissions->screenCapture = false;
    queue->advance(1900ms);
    EXPECT_TRUE(view().axPermButton->isVisible());
    queue->advance(100ms);
    EXPECT_EQ(view().axPerm->text(), QStringLiteral("✓  Điều khiển thử (để nhân viên điều khiển)"));
    EXPECT_EQ(view().axPerm->palette().color(QPalette::WindowText), QColor(0x28, 0xcd, 0x41));
    EXPECT_FALSE(view().axPermButton->isVisible());
    EXPECT_EQ(view().screenPerm->text(), QStringLiteral("✗  Ghi màn hình (để nhân viên xem)"));
    EXPECT_TRUE(view().screenPermButton->isVisible());
    // Polling reads the state but never prompts for accessibility.
    EXPECT_EQ(permissions->accessibilityPrompts, 0);
}

TEST_F(MainWindowTest, PermissionsNeededRefreshesAndShowsTheWindow) {
    window->show();
    view().hide();
    permissions->screenCapture = false;
    // The post refreshes the rows at once, without waiting for the poll, and brings the hidden
    // window back.
    PermissionsNeeded::post();
    EXPECT_TRUE(view().isVisible());
    EXPECT_EQ(view().screenPerm->text(), QStringLiteral("✗  Ghi màn hình (để nhân viên xem)"));
}

// One settings action: the call that presses it, the screen-capture requests and accessibility
// prompts it should cause, and its expected help.
struct SettingsCase {
    const char* name;
    std::function<void(MainWindow&)> press;
    int screenRequests;
    int axPrompts;
    PlatformTexts::Help help;  // the platform's help for the missing right
};

class OpenSettings : public MainWindowFixture, public testing::WithParamInterface<SettingsCase> {};

TEST_P(OpenSettings, AsksThePortThenExplainsWhatIsMissing) {
    const SettingsCase& c = GetParam();
    // Each action asks the permissions port first, then opens a plain-text help box with no icon
    // and a single close button. It writes nothing to the log.
    c.press(*window);
    EXPECT_EQ(permissions->screenCaptureRequests, c.screenRequests);
    EXPECT_EQ(permissions->accessibilityPrompts, c.axPrompts);
    ASSERT_NE(window->help(), nullptr);
    EXPECT_TRUE(window->help()->isVisible());
    EXPECT_EQ(window->help()->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->help()->icon(), QMessageBox::NoIcon);
    EXPECT_TRUE(window->help()->iconPixmap().isNull());
    std::vector<std::string> buttons;
    for (QAbstractButton* button : window->help()->buttons()) buttons.push_back(button->text().toStdString());
    EXPECT_EQ(buttons, std::vector<std::string>{"Đóng"});
    // The grabbed image is saved for inspection and is not compared.
    saveArtifact(window->help()->grab().toImage(), std::string("help_") + c.name + ".png");
    EXPECT_EQ(window->help()->windowTitle().toStdString(), c.help.title);
    EXPECT_EQ(window->help()->text().toStdString(), c.help.text);
    EXPECT_TRUE(logTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenSettings,
    testing::Values(SettingsCase{"screen", [](MainWindow& w) { w.openScreenSettings(); }, 1, 0,
                                 FakePlatformTexts().screenCaptureHelp()},
                    SettingsCase{"accessibility", [](MainWindow& w) { w.openAxSettings(); }, 0, 1,
                                 FakePlatformTexts().controlHelp()}));

TEST_F(MainWindowTest, TheLogViewKeepsTheLatestLinesOnly) {
    auto& logView = *view().logView;
    log.add("một");
    queue->runPending();
    // flush pushes the lines the queue delivered into the view at once.
    logView.flush();
    EXPECT_EQ(logView.toPlainText().toStdString(), log.allLines());
    // Long lines as a server's command names would make them: the view holds as many as the shared log.
    const std::string filler(1500, 'x');
    // Three times the cap, so two full rounds of old lines must be dropped.
    const int sent = 3 * LogView::maxLines;
    for (int i = 0; i < sent; ++i) log.add("dòng " + std::to_string(i) + " " + filler);
    queue->runPending();
    logView.flush();
    const QTextDocument& document = *logView.document();
    EXPECT_EQ(document.blockCount(), LogView::maxLines);
    // Only the last maxLines lines stay, so the first kept is number sent − maxLines, that is
    // 2·maxLines. The spaces around the number keep "dòng 1" from matching "dòng 10", and the
    // leading one allows for whatever precedes the text in each line.
    EXPECT_TRUE(document.firstBlock().text().contains(QString::fromStdString(" dòng " + std::to_string(sent - LogView::maxLines) + " ")));
    EXPECT_TRUE(document.lastBlock().text().contains(QString::fromStdString(" dòng " + std::to_string(sent - 1) + " ")));
    // About 1600 characters per kept line, the 1500-character filler plus its prefix, so at most
    // the cap is held.
    EXPECT_LT(document.characterCount(), LogView::maxLines * 1600);
    EXPECT_TRUE(logView.isReadOnly());
}

TEST_F(MainWindowTest, TheLogViewStaysOnTheLinesTheCustomerScrolledToWhileOldLinesGo) {
    window->show();
    auto& logView = *view().logView;
    // Lines long enough to wrap, so that a block takes more than one line of the scroll range.
    for (int i = 0; i < LogView::maxLines; ++i) log.add("dòng " + std::to_string(i) + " " + std::string(i % 3 * 60, 'y'));
    queue->runPending();
    logView.flush();
    QScrollBar& bar = *logView.verticalScrollBar();
    // Scrolling to the middle leaves the view away from the end, so it must stop following.
    bar.setValue(bar.maximum() / 2);
    // The block at the viewport's top-left is what the customer is reading.
    const auto topLine = [&] { return logView.cursorForPosition(QPoint(8, 8)).block().text().toStdString(); };
    const std::string shown = topLine();
    ASSERT_FALSE(shown.empty());
    for (int i = 0; i < 100; ++i) log.add("mới " + std::to_string(i));
    queue->runPending();
    logView.flush();
    EXPECT_EQ(logView.document()->blockCount(), LogView::maxLines);
    // Although 100 old blocks left the top, the same text is still at the top, so the position is
    // moved by what was removed.
    EXPECT_EQ(topLine(), shown);
    EXPECT_FALSE(logView.followingEnd());
}

TEST_F(MainWindowTest, TheLogViewFollowsTheEndOnlyWhenTheCustomerHasNotScrolledUp) {
    window->show();
    auto& logView = *view().logView;
    for (int i = 0; i < 200; ++i) log.add("dòng " + std::to_string(i));
    queue->runPending();
    logView.flush();
    QScrollBar& bar = *logView.verticalScrollBar();
    ASSERT_GT(bar.maximum(), 100);
    // A fresh view follows the end.
    EXPECT_EQ(bar.value(), bar.maximum());

    log.add("ở cuối");
    queue->runPending();
    logView.flush();
    EXPECT_EQ(bar.value(), bar.maximum());

    // Just inside the last 2 percent still counts as the end.
    const int nearEnd = bar.maximum() - bar.maximum() / 100;
    // For example, a maximum of 1000 gives 990, one percent short of the end.
    bar.setValue(nearEnd);
    log.add("vẫn theo");
    queue->runPending();
    logView.flush();
    EXPECT_EQ(bar.value(), bar.maximum());

    // Halfway up is well outside the end zone, so new lines must not pull the view down.
    const int up = bar.maximum() / 2;
    bar.setValue(up);
    for (int i = 0; i < 5; ++i) log.add("không kéo");
    queue->runPending();
    logView.flush();
    EXPECT_EQ(bar.value(), up);
    // The range grew with the new lines while the position stayed put.
    EXPECT_GT(bar.maximum(), up * 2);
}

TEST_F(MainWindowTest, CopyLogPutsTheHeaderAndEveryLineOnTheClipboard) {
    log.add("một");
    log.add("hai");
    const std::string lines = log.allLines();
    view().copyLogButton->click();
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    // The header is the product name, version, platform and architecture joined by " · ", followed
    // by every line of the shared log; a confirmation line is then logged.
    EXPECT_EQ(copied, "Ondrava " + Machine::agentVersion() + " · Hệ Thử · " + Machine::architecture() + "\n" + lines);
    EXPECT_EQ(logTexts().back(), "Đã chép nhật ký — dán vào khung chat gửi nhân viên.");
}

TEST_F(MainWindowTest, StatusDetailFromOutsideIsPlainAndBounded) {
    typeAndConnect("123456");
    // Markup and a 5000-character run inside the server's error field.
    const std::string message = "<b>Mã</b> " + std::string(5000, 'x');
    ASSERT_TRUE(http->answer(404, R"({"error":")" + message + R"("})"));
    EXPECT_EQ(view().statusDetail->textFormat(), Qt::PlainText);
    EXPECT_TRUE(detail().startsWith(QStringLiteral("<b>Mã</b> xxx")));
    // The detail is cut to at most 401 characters, and the markup shows as text, not formatting.
    EXPECT_LE(detail().size(), 401);
}

// The server's refusal is shown as the detail and logged: it wraps in its place but starts no line of its
// own and turns nothing around, neither on screen nor in the log.
TEST_F(MainWindowTest, AServersRefusalCannotRewriteTheDetailOrTheLog) {
    // The JSON escapes become real characters when parsed. Each of the five newlines turns into
    // one space, so the injected sentence stays on the same line; U+202E, U+2069 and U+200F are
    // dropped and the tab becomes a space.
    const struct {
        std::string json;
        QString detail;
    } cases[] = {
        {R"(Mã sai.\n\n\n\n\nĐã kết nối. Máy này đang trong phiên hỗ trợ.)",
         QStringLiteral("Mã sai.     Đã kết nối. Máy này đang trong phiên hỗ trợ.")},
        {R"(\u202eMã sai\u2069\u200f\t.)", QStringLiteral("Mã sai .")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        typeAndConnect("123456");
        ASSERT_TRUE(http->answer(404, R"({"error":")" + c.json + R"("})"));
        EXPECT_EQ(detail(), c.detail);
        // The log line gets the same cleaned text behind the error prefix.
        EXPECT_EQ(logTexts().back(), "[lỗi] " + c.detail.toStdString());
    }
}

}  // namespace
}  // namespace ondrava::test
