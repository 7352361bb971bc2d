// Screenshots of the main window in each state it can show, for people to look at (build/artifacts).
#include <functional>
#include <string>

#include "app/base/PermissionsNeeded.h"
#include "app/ui/AppDelegate.h"
#include "support/Artifacts.h"
#include "support/WaitFor.h"
#include "ui/MainWindowFixture.h"

namespace ondrava::test {
namespace {

// Declared ahead because ScreenCase's function takes the fixture by reference.
class MainWindowScreensTest;

struct ScreenCase {
    const char* name;
    // Drives the window into the state to capture; fatal ASSERTs inside it leave only the lambda,
    // and the screenshot is still taken.
    std::function<void(MainWindowScreensTest&)> reach;
};

// The using declarations make the fixture's protected helpers public so that the state lambdas,
// written outside the class, can call them.
class MainWindowScreensTest : public MainWindowFixture, public testing::WithParamInterface<ScreenCase> {
public:
    // The state table drives the window through the fixture's helpers.
    using MainWindowFixture::joinAndOpen;
    using MainWindowFixture::permissions;
    using MainWindowFixture::showCode;
    using MainWindowFixture::http;
    using MainWindowFixture::tickPoll;
    using MainWindowFixture::typeAndConnect;
    using MainWindowFixture::view;
    using MainWindowFixture::window;
};

TEST_P(MainWindowScreensTest, Screenshot) {
    // The fixture's window is dropped so the delegate creates it with its menu bar, as at a real
    // launch.
    window.reset();
    AppDelegate delegate([this] { return window = MainWindow::create(services()); }, [] {}, &log);
    delegate.applicationDidFinishLaunching();
    // Gives the log pane one line of content in every screenshot.
    log.add("Phiên hỗ trợ #1234.");
    GetParam().reach(*this);
    // Delivers work the state change queued before the window is grabbed.
    queue->runPending();
    const QImage shot = view().grab().toImage();
    // The window is 480 logical pixels wide, so the image width scales with its device pixel
    // ratio.
    EXPECT_EQ(shot.width(), 480 * shot.devicePixelRatio());
    EXPECT_TRUE(saveArtifact(shot, std::string("main_window_") + GetParam().name + ".png"));
}

INSTANTIATE_TEST_SUITE_P(
    States, MainWindowScreensTest,
    testing::Values(
        // The code field has the focus, as at launch, and still shows what to type.
        ScreenCase{"idle",
                   [](MainWindowScreensTest& s) {
                       s.view().activateWindow();
                       s.view().codeField->setFocus();
                       ASSERT_TRUE(waitForQt([&] { return s.view().codeField->hasFocus(); }));
                   }},
        ScreenCase{"long_refusal",
                   [](MainWindowScreensTest& s) {
                       s.typeAndConnect("123456");
                       std::string message;
                       while (message.size() < 250) message += "Mã này không còn dùng được, nhờ nhân viên gửi lại mã mới. ";
                       ASSERT_TRUE(s.http->answer(404, R"({"error":")" + message + R"("})"));
                   }},
        ScreenCase{"support_code_expired",
                   [](MainWindowScreensTest& s) {
                       s.showCode();
                       // One poll of the shown code is answered as expired.
                       s.tickPoll();
                       ASSERT_TRUE(s.http->answer(200, R"({"status":"expired"})"));
                   }},
        ScreenCase{"wrong_code", [](MainWindowScreensTest& s) { s.typeAndConnect("123"); }},
        ScreenCase{"connecting", [](MainWindowScreensTest& s) { s.typeAndConnect("123 456"); }},
        ScreenCase{"in_session",
                   [](MainWindowScreensTest& s) {
                       s.typeAndConnect("123456");
                       s.joinAndOpen();
                   }},
        ScreenCase{"support_code_shown", [](MainWindowScreensTest& s) { s.showCode(); }},
        ScreenCase{"ended",
                   [](MainWindowScreensTest& s) {
                       s.typeAndConnect("123456");
                       s.joinAndOpen();
                       s.window->endPressed();
                   }},
        ScreenCase{"permission_missing", [](MainWindowScreensTest& s) {
                       // Both permissions are withdrawn before the end press; the window then
                       // shows the permission state on the refresh that PermissionsNeeded::post()
                       // triggers.
                       s.permissions->accessibility = false;
                       s.permissions->screenCapture = false;
                       s.window->endPressed();  // the next refresh is what the customer sees
                       PermissionsNeeded::post();
                   }}),
    [](const testing::TestParamInfo<ScreenCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ondrava::test
