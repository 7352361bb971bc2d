// A MainWindow on Qt's offscreen platform wired to fakes on a manual clock: sessions are real SupportSessions
// over fake sockets, and one fake HTTP client answers joins and support-code requests alike. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "agent_core/json/Json.h"
#include "app/ui/ElidingLabel.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowView.h"
#include "fakes/FakeAgentSocket.h"
#include "fakes/FakeHttpClient.h"
#include "fakes/FakePermissions.h"
#include "fakes/FakePlatformTexts.h"
#include "fakes/FakePromptAsker.h"
#include "fakes/FakeScreenSharePort.h"
#include "fakes/ManualQueue.h"
#include "ui/OffscreenApplication.h"

namespace ondrava::test {

// The API base the fixture's apiBase setting starts with; showCode expects the code request to be
// built on it.
inline const char* const testApiBase = "https://support.test";

class MainWindowFixture : public ::testing::Test {
protected:
    // The offscreen QApplication has to exist before any widget. QSettings is pointed at a
    // temporary folder so that window settings stay out of the real user scope. Log lines are
    // routed through the manual queue, and the window is created last, once every member that
    // services() captures is in place.
    MainWindowFixture() {
        offscreenApplication();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
        log.setMainQueue(queue);
        window = MainWindow::create(services());
    }
    // Runs before any member is destroyed, so the log's line callback is cleared while window and
    // log both still exist.
    ~MainWindowFixture() override { log.setOnLine({}); }

    // Each call builds fresh Services sharing the fixture's queue, HTTP client, permissions,
    // notice and log. makeSession records each config in configs, takes sockets from
    // sockets.factory() so that sockets.last() is the newest, and gives each session its own
    // FakeScreenSharePort.
    MainWindow::Services services() {
        MainWindow::Services s;
        s.queue = queue;
        s.http = http;
        s.permissions = permissions;
        s.texts = std::make_shared<FakePlatformTexts>();
        s.notice = notice;
        s.makeSession = [this, texts = s.texts](AgentConfig config, Credential credential) {
            SupportSession::Services session;
            session.queue = queue;
            session.http = http;
            session.makeSocket = sockets.factory();
            session.screen = std::make_unique<FakeScreenSharePort>();
            session.prompts = prompts;
            // Fixed values keep join requests the same from run to run.
            session.installationId = [] { return std::string("0b8c6a1e-5a52-4d8e-9d7e-3f1f2b8b9a10"); };
            session.deviceInfo = [] { return JsonObject{{"platform", "mac"}}; };
            session.log = &log;
            session.texts = texts;
            configs.push_back(config);
            return SupportSession::create(std::move(config), std::move(credential), std::move(session));
        };
        // Reads apiBase at call time, so a test can change or clear it after the window exists.
        s.apiBaseSetting = [this] { return apiBase; };
        s.log = &log;
        return s;
    }

    std::shared_ptr<SystemNotice> notice = std::make_shared<SystemNotice>();

    MainWindowView& view() { return window->view(); }
    QString title() { return view().statusTitle->fullText(); }
    QString detail() { return view().statusDetail->text(); }
    std::string pendingUrl() { return http->pending() ? http->oldest().url : std::string(); }
    // Reads the oldest request without checking pending(); a request has to be pending.
    std::optional<JsonObject> pendingBody() { return Json::object(http->oldest().body); }

    // Types text into the code field and presses the connect button.
    void typeAndConnect(const QString& text) {
        view().codeField->setText(text);
        view().connectButton->click();
    }
    // Answers the pending join and opens the session's socket.
    void joinAndOpen() {
        // A fatal ASSERT here returns from this helper only; the calling test keeps running unless
        // it checks for fatal failures.
        ASSERT_NE(pendingUrl().find("/api/support/agent/"), std::string::npos);
        ASSERT_TRUE(http->answer(200, R"({"agentToken":"tok-1"})"));
        sockets.last().open();
    }
    // Presses "Lấy mã hỗ trợ" and answers the request with a code.
    void showCode(std::int64_t id = 7, const std::string& display = "482 913", int expiresInSec = 600) {
        view().getCodeButton->click();
        ASSERT_EQ(pendingUrl(), std::string(testApiBase) + "/api/remote/app-codes");
        // With the defaults the answer is {"id":7,"code":"482
        // 913","secret":"s3cret","expiresInSec":600}.
        ASSERT_TRUE(http->answer(200, R"({"id":)" + std::to_string(id) + R"(,"code":")" + display +
                                          R"(","secret":"s3cret","expiresInSec":)" + std::to_string(expiresInSec) +
                                          "}"));
    }
    // Lets the 2 s poll run once and returns with its request pending.
    void tickPoll() {
        // Advancing the manual clock by exactly the 2 s interval has to post exactly one new
        // request.
        const auto before = http->posted();
        queue->advance(std::chrono::seconds(2));
        ASSERT_EQ(http->posted(), before + 1);
    }
    // Log texts without their "HH:mm:ss  " stamps.
    std::vector<std::string> logTexts() {
        // Runs queued work first so that lines still waiting in the queue are in the log.
        queue->runPending();
        std::vector<std::string> texts;
        const std::string all = log.allLines();
        std::size_t start = 0;
        while (start < all.size()) {
            auto end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            // Skips the 10-character stamp, 8 for "HH:mm:ss" plus two spaces, so "09:15:02  Phiên
            // hỗ trợ #1234." gives "Phiên hỗ trợ #1234.".
            texts.push_back(all.substr(start + 10, end - start - 10));
            start = end + 1;
        }
        return texts;
    }
    bool logged(const std::string& text) {
        const auto texts = logTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // Defaulted equality and a printer let EXPECT_EQ compare all four states at once and show them
    // readably on failure.
    struct Enabled {
        bool codeField, connect, getCode, end;
        friend bool operator==(const Enabled&, const Enabled&) = default;
        friend std::ostream& operator<<(std::ostream& out, const Enabled& e) {
            return out << "{code " << e.codeField << ", connect " << e.connect << ", get " << e.getCode << ", end "
                       << e.end << "}";
        }
    };
    Enabled enabled() {
        return {view().codeField->isEnabled(), view().connectButton->isEnabled(), view().getCodeButton->isEnabled(),
                view().endButton->isEnabled()};
    }

    QTemporaryDir home;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakePromptAsker> prompts = std::make_shared<FakePromptAsker>();
    // Built from *queue, so it has to stay declared after queue.
    FakeSocketFactory sockets{*queue};
    AgentLog log;
    std::optional<std::string> apiBase = std::string(testApiBase);
    std::vector<AgentConfig> configs;
    // Declared last, so it is destroyed before the fakes it uses.
    std::shared_ptr<MainWindow> window;
};

}  // namespace ondrava::test
