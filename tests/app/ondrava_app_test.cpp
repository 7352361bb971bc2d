// The real ondrava binary under Xvfb against the development server, used as a customer would.
#include <sys/utsname.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <fstream>
#include <iterator>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLocalServer>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppUnderTest.h"
#include "app/session/Machine.h"
#include "support/Artifacts.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// Frames of the content area, from its bottom-left corner, as the window lays its controls out.
const QPoint codeField = AppUnderTest::centreOf(20, 464, 250, 36);
const QPoint getCodeButton = AppUnderTest::centreOf(20, 422, 160, 30);
const QPoint copyLogButton = AppUnderTest::copyLogButton();
const QPoint logView = AppUnderTest::centreOf(20, 58, 440, 192);
// The log's text (left of its scroller) and its scroller, in content coordinates.
const QRect logText(22, 620 - 58 - 192 + 2, 440 - 4 - 20, 192 - 4);
const QRect logScroller(20 + 440 - 18, 620 - 58 - 192 + 2, 16, 192 - 4);

double meanLuma(const QImage& image, const QRect& area) {
    double sum = 0;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) {
            sum += qGray(image.pixel(x, y));
            ++count;
        }
    }
    return count ? sum / count : 0;
}

int bluePixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += qBlue(p) > 200 && qRed(p) < 100 ? 1 : 0;
        }
    }
    return count;
}

// This machine as the agent must describe it: its os-release, else its kernel.
Machine::OsDescription thisSystem() {
    std::optional<std::string> osRelease;
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file) continue;
        osRelease = std::string(std::istreambuf_iterator<char>(file), {});
        break;
    }
    utsname kernel{};
    uname(&kernel);
    return Machine::osDescription(osRelease, kernel.release);
}

class OndravaApp : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override { ASSERT_TRUE(app.ready()); }

    // A session code the staff side made, typed into the window and confirmed with Return.
    void joinByTypedCode() {
        ASSERT_EQ(app.server().post("/control/sessions", R"({"code":"123456"})").status, 200);
        app.launch();
        ASSERT_TRUE(app.waitForWindow());
        app.click(codeField);
        app.type("123456");
        app.key(XK_Return);
        ASSERT_TRUE(waitFor([&] { return app.connectedAgent().has_value(); }, 20s));
    }
    // The staff member starts viewing; returns once a frame has arrived.
    void startSharing() {
        ASSERT_EQ(app.server().post("/control/agents/1/send", R"({"message":{"type":"screenStart","monitor":0}})").status,
                  200);
        ASSERT_TRUE(waitFor(
            [&] { return app.server().get("/control/agents/1/frames").body->integer("valid").value_or(0) >= 1; }, 20s));
    }
    bool agentConnected(int id) {
        const auto reply = app.server().get("/control/agents/" + std::to_string(id));
        return reply.body && reply.body->boolean("connected") == true;
    }
    std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1; }

    AppUnderTest app;
};

TEST_F(OndravaApp, ATypedCodeAndReturnJoinAndTheWindowIsNeverInTheFrames) {
    joinByTypedCode();
    const auto agent = app.connectedAgent();
    EXPECT_EQ(agent->string("joinedWith"), "code");
    EXPECT_EQ(agent->integer("connections"), 1);  // one Return, one join

    app.click(copyLogButton);
    std::optional<std::string> copied;
    ASSERT_TRUE(waitFor([&] {
        copied = app.clipboard();
        return copied && copied->find("Đã kết nối tới máy chủ hỗ trợ.") != std::string::npos;
    }));
    EXPECT_EQ(copied->rfind("Ondrava 0.1.0 · Linux · ", 0), 0u) << *copied;
    EXPECT_NE(copied->find("Sẵn sàng (0.1.0, Linux, "), std::string::npos);
    // The server is told the truth about this machine, in the description's nine members.
    const auto ready = agent->object("ready");
    ASSERT_TRUE(ready);
    const auto device = ready->object("deviceInfo");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->size(), 9u);
    EXPECT_EQ(device->string("platform"), "linux");
    EXPECT_EQ(device->string("app"), "support-agent-linux");
    const auto os = device->string("os");
    ASSERT_TRUE(os);
    EXPECT_EQ(os->find("macOS"), std::string::npos) << *os;
    EXPECT_EQ(*os, thisSystem().name);
    EXPECT_EQ(device->string("osVersion"), thisSystem().version);
    saveArtifact(app.content(), "app_in_session.png");

    startSharing();
    const auto window = *app.waitForWindow();
    const QRect inside = window.adjusted(40, 200, -40, -200);
    const QRect outside(20, 300, 280, 200);
    ASSERT_FALSE(inside.intersects(outside));
    // Where a frame shows the desktop, it shows what the screen shows; where the window is, it does not.
    const auto expectWindowLeftOut = [&](const char* name) {
        const QImage seen = app.screen();
        const auto jpeg = app.server().get("/control/agents/1/frames/last.jpg");
        const QImage frame = QImage::fromData(QByteArray::fromStdString(jpeg.text), "JPEG").scaled(seen.size());
        ASSERT_FALSE(frame.isNull());
        saveArtifact(frame, std::string("app_sharing_frame_") + name + ".png");
        EXPECT_LT(std::abs(meanLuma(frame, outside) - meanLuma(seen, outside)), 15) << name;
        EXPECT_GT(std::abs(meanLuma(frame, inside) - meanLuma(seen, inside)), 60) << name;
    };
    saveArtifact(app.screen(), "app_sharing_screen.png");

    const auto framesSoFar = app.server().get("/control/agents/1/frames").body->integer("valid").value_or(0);
    app.click(copyLogButton);  // the window changes: a later frame must still leave it out
    ASSERT_TRUE(waitFor([&] {
        return app.server().get("/control/agents/1/frames").body->integer("valid").value_or(0) > framesSoFar;
    }));
    expectWindowLeftOut("later");
}

TEST_F(OndravaApp, ALaterLaunchWithALinkStartsTheSessionInTheFirstInstance) {
    const auto first = app.server().post("/control/sessions");
    ASSERT_EQ(first.status, 200);
    app.launch();
    ASSERT_TRUE(app.waitForWindow());
    saveArtifact(app.content(), "app_idle.png");
    EXPECT_EQ(app.run(ONDRAVA_APP, {}, 20s), 0);  // without a link a later launch only brings the window up
    EXPECT_EQ(app.run(ONDRAVA_APP, {QString::fromStdString(*first.body->string("inviteLink"))}, 20s), 0);
    ASSERT_TRUE(waitFor([&] { return app.connectedAgent().has_value(); }, 20s));
    EXPECT_EQ(app.connectedAgent()->string("joinedWith"), "invite");
    EXPECT_EQ(app.app().state(), QProcess::Running);

    // The staff member ends it; the next link comes through the desktop's handler.
    ASSERT_EQ(app.server().post("/control/sessions/1/end").status, 200);
    ASSERT_TRUE(waitFor([&] { return !agentConnected(1); }, 20s));
    ASSERT_EQ(app.run(ONDRAVA_INSTALL_DESKTOP_ENTRY, {ONDRAVA_APP}, 20s), 0);
    const auto second = app.server().post("/control/sessions");
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(app.run("xdg-open", {QString::fromStdString(*second.body->string("inviteLink"))}, 20s), 0);
    ASSERT_TRUE(waitFor([&] { return agentConnected(2); }, 20s));
    EXPECT_EQ(app.server().get("/control/agents/2").body->integer("sessionId"), second.body->integer("sessionId"));
}

TEST_F(OndravaApp, TheInviteTokenLeavesTheProcessListOnceTheLinkIsRead) {
    const auto session = app.server().post("/control/sessions");
    ASSERT_EQ(session.status, 200);
    const std::string link = *session.body->string("inviteLink");
    const std::string token = link.substr(link.find("token=") + 6, 20);
    ASSERT_EQ(token.rfind("qlv_", 0), 0u) << link;
    app.launch({QString::fromStdString(link)});
    ASSERT_TRUE(waitFor([&] { return app.connectedAgent().has_value(); }, 20s));
    EXPECT_EQ(app.connectedAgent()->string("joinedWith"), "invite");

    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(app.pid()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const std::string shown = cmdline.readAll().toStdString();
    EXPECT_EQ(shown.rfind(ONDRAVA_APP, 0), 0u) << "the program's name still shows";
    EXPECT_EQ(shown.find(token), std::string::npos);
    EXPECT_EQ(shown.find("quellin"), std::string::npos);
    std::cout << "[matrix] process list: " << shown.size() << " bytes of arguments, the token "
              << (shown.find(token) == std::string::npos ? "absent" : "present") << "\n";
}

// Without a folder only this user can reach, a launch would hand its link, token and all, to whoever listens
// where the socket would be; it then stands alone and says so once. Another local user made every folder
// the socket could live in first (given to that user outright when the test runs as root) and left it open:
// the runtime folder, the fallback that Qt would make for a session without one, and ours.
struct SharedFolderCase {
    const char* name;
    bool runtimeFolderSet;
};

class WithoutAPrivateFolder : public OndravaApp, public testing::WithParamInterface<SharedFolderCase> {};

TEST_P(WithoutAPrivateFolder, ALaunchHandsItsLinkToNobody) {
    const QString shared = app.home() + "/shared-run";
    const QString temp = app.home() + "/tmp";
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    const QString qtFallback = temp + "/runtime-" + QString::fromLocal8Bit(user->pw_name);
    const QString ours = temp + "/ondrava-" + QString::number(geteuid());
    ASSERT_TRUE(QDir().mkpath(temp));
    ASSERT_EQ(chmod(temp.toLocal8Bit().constData(), 01777), 0);
    for (const QString& folder : {shared, qtFallback, ours}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(chmod(folder.toLocal8Bit().constData(), 0777), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(folder.toLocal8Bit().constData(), 65534, 65534), 0);
        }
    }
    app.setEnvironment("XDG_RUNTIME_DIR", GetParam().runtimeFolderSet ? std::optional(shared) : std::nullopt);
    app.setEnvironment("TMPDIR", temp);

    // That user listens under every name the socket could have had.
    const QString name = "ondrava-" + QString::fromStdString(app.display()).replace(':', '_') + ".socket";
    QStringList theirs;
    std::vector<std::unique_ptr<QLocalServer>> listeners;
    int connections = 0;
    for (const QString& folder : {shared, temp, qtFallback, ours}) {
        auto listener = std::make_unique<QLocalServer>();
        ASSERT_TRUE(listener->listen(folder + "/" + name)) << folder.toStdString();
        QObject::connect(listener.get(), &QLocalServer::newConnection, [&connections] { ++connections; });
        listeners.push_back(std::move(listener));
        theirs << folder + "/" + name;
    }

    const auto session = app.server().post("/control/sessions");
    ASSERT_EQ(session.status, 200);
    app.launch({QString::fromStdString(*session.body->string("inviteLink"))});
    ASSERT_TRUE(waitForQtPaced([&] { return app.connectedAgent().has_value() || connections > 0; }, 20s));
    EXPECT_EQ(connections, 0);
    EXPECT_TRUE(app.connectedAgent().has_value());
    std::cout << "[matrix] " << GetParam().name << ": " << listeners.size() << " foreign sockets, " << connections
              << " connections\n";
    ASSERT_TRUE(app.waitForWindow());
    const auto log = app.copiedLog();
    ASSERT_TRUE(log);
    const std::string line = "[lỗi] Không có thư mục riêng để nhận link từ lần mở sau; mỗi lần mở là một cửa sổ mới.";
    const auto first = log->find(line);
    EXPECT_NE(first, std::string::npos) << *log;
    EXPECT_EQ(log->find(line, first + 1), std::string::npos) << "one line, not one per attempt";

    // The only sockets anywhere in reach are that user's.
    QStringList sockets;
    for (QDirIterator it(app.home(), QDir::System | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        struct stat info {};
        const QString path = it.next();
        if (lstat(path.toLocal8Bit().constData(), &info) == 0 && S_ISSOCK(info.st_mode)) sockets << path;
    }
    sockets.sort();
    theirs.sort();
    EXPECT_EQ(sockets.join(' ').toStdString(), theirs.join(' ').toStdString());
}

INSTANTIATE_TEST_SUITE_P(Table, WithoutAPrivateFolder,
                         testing::Values(SharedFolderCase{"NoRuntimeFolder", false},
                                         SharedFolderCase{"SharedRuntimeFolder", true}),
                         [](const testing::TestParamInfo<SharedFolderCase>& param) { return std::string(param.param.name); });

// A link that decodes to a NUL anywhere is refused, whether it comes with the launch or from a later one.
TEST_F(OndravaApp, LinksDecodingToNulAreRefusedOnEitherPath) {
    const auto session = app.server().post("/control/sessions");
    ASSERT_EQ(session.status, 200);
    const std::string link = *session.body->string("inviteLink");
    const auto query = link.find('?') + 1;
    const std::string crafted[] = {
        link + "%00;$(id)",
        link.substr(0, link.find("&token")) + "%00.evil.example" + link.substr(link.find("&token")),
        link.substr(0, query) + "origin%00x" + link.substr(query + 6),
    };
    app.launch({QString::fromStdString(crafted[0])});
    ASSERT_TRUE(app.waitForWindow());
    for (std::size_t i = 1; i < std::size(crafted); ++i) {
        EXPECT_EQ(app.run(ONDRAVA_APP, {QString::fromStdString(crafted[i])}, 20s), 0) << crafted[i];
    }
    const std::string refused = "[lỗi] Link không hợp lệ.";
    std::optional<std::string> log;
    ASSERT_TRUE(waitFor([&] {
        log = app.copiedLog();
        std::size_t count = 0;
        for (auto at = log ? log->find(refused) : std::string::npos; at != std::string::npos; at = log->find(refused, at + 1)) {
            ++count;
        }
        return count == std::size(crafted);
    }, 20s)) << log.value_or("");
    EXPECT_FALSE(app.connectedAgent().has_value());
    std::cout << "[matrix] links decoding to NUL: " << std::size(crafted) << " sent, " << std::size(crafted)
              << " refused\n";
    const auto agents = app.server().get("/control/agents");
    ASSERT_TRUE(agents.body);
    EXPECT_TRUE(agents.body->array("agents").value_or(JsonArray{}).empty()) << agents.text;
}

// What the staff side names (the viewer, a command) is put into the agent's fixed wording on screen and in
// the log; it cannot add a line of its own there, nor turn the wording around.
TEST_F(OndravaApp, OutsideNamesCannotForgeLinesOrTurnTheWordingAround) {
    joinByTypedCode();
    const std::string names[] = {
        R"(Lan.\n\n\n\n\n.)",
        R"(Lan\u202e)",
        R"(Lan\n12:00:00  [màn hình] Đã dừng chia sẻ: anh/chị đã bấm Dừng.)",
    };
    const auto send = [&](const std::string& message) {
        ASSERT_EQ(app.server().post("/control/agents/1/send", R"({"message":)" + message + "}").status, 200);
    };
    // Each step waits for the agent's answer, so that every name reaches every place.
    const auto answers = [&](const std::string& type) {
        const auto reply = app.server().get("/control/agents/1/messages?type=" + type);
        const auto messages = reply.body ? reply.body->array("messages") : std::nullopt;
        return messages ? messages->size() : 0u;
    };
    for (const std::string& name : names) {
        const std::size_t screenStates = answers("screenState");
        const std::size_t controlStates = answers("controlState");
        const std::size_t results = answers("result");
        send(R"({"type":"screenStart","viewer":")" + name + R"("})");
        ASSERT_TRUE(waitFor([&] { return answers("screenState") > screenStates; }, 20s));
        send(R"({"type":"controlRequest","viewer":")" + name + R"("})");
        ASSERT_TRUE(waitFor([&] { return answers("controlState") > controlStates; }, 20s));
        send(R"({"type":"command","commandId":1,"command":")" + name +
             R"(\n12:00:00  Anh/chị đã kết thúc phiên hỗ trợ."})");
        ASSERT_TRUE(waitFor([&] { return answers("result") > results; }, 20s));
        if (&name == &names[std::size(names) - 1]) saveArtifact(app.screen(), "app_outside_names_stop_bar.png");
        send(R"({"type":"screenStop"})");
        ASSERT_TRUE(waitFor([&] { return answers("screenState") > screenStates + 1; }, 20s));
    }
    std::optional<std::string> log;
    const std::string last = "Anh/chị đã kết thúc phiên hỗ trợ. — bản Linux chưa làm được việc này.";
    ASSERT_TRUE(waitFor([&] {
        log = app.copiedLog();
        return log && log->rfind(last) != std::string::npos;
    }, 20s)) << log.value_or("");
    // Every line after the copied header begins with its own time; none holds a bidirectional control.
    std::size_t forged = 0;
    std::size_t lines = 0;
    for (std::size_t start = log->find('\n') + 1; start < log->size();) {
        std::size_t end = log->find('\n', start);
        if (end == std::string::npos) end = log->size();
        const std::string line = log->substr(start, end - start);
        ++lines;
        const bool stamped = line.size() > 10 && line[2] == ':' && line[5] == ':' && line.substr(8, 2) == "  ";
        if (!stamped || line.find("\u202e") != std::string::npos) ++forged;
        EXPECT_TRUE(stamped) << line;
        start = end + 1;
    }
    std::cout << "[matrix] outside names: " << std::size(names) << " names in viewer, control and command texts, "
              << lines << " log lines, " << forged << " forged or reordered\n";
    EXPECT_EQ(forged, 0u);
    EXPECT_NE(log->find("Nhân viên yêu cầu Lan.     . 12:00:00  Anh/chị đã kết thúc phiên hỗ trợ. — bản Linux"),
              std::string::npos) << *log;
    EXPECT_NE(log->find("[màn hình] Đang chia sẻ màn hình với Lan."), std::string::npos);
}

TEST_F(OndravaApp, ASupportCodeReadToTheStaffJoinsOnceTheyEnterIt) {
    app.launch();
    ASSERT_TRUE(app.waitForWindow());
    app.click(getCodeButton);
    std::optional<std::string> code;
    ASSERT_TRUE(waitFor([&] {
        const auto codes = app.server().get("/control/codes").body->array("codes");
        if (codes && !codes->empty()) code = codes->front().asObject()->string("code");
        return code.has_value();
    }));
    // The window shows the code in blue digits once the answer is in; then the staff member enters it.
    ASSERT_TRUE(waitFor([&] { return bluePixels(app.content(), QRect(190, 168, 270, 30)) > 300; }));
    saveArtifact(app.content(), "app_support_code.png");
    const auto label = app.server().get("/control/codes").body->array("codes")->front().asObject()->string("deviceLabel");
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->ends_with(" · Linux")) << *label;
    ASSERT_EQ(app.server().post("/control/codes/claim", R"({"code":")" + *code + R"(","staffName":"Lan"})").status, 200);
    ASSERT_TRUE(waitFor([&] { return app.connectedAgent().has_value(); }, 20s));
    const auto codes = app.server().get("/control/codes").body->array("codes");
    EXPECT_EQ(codes->front().asObject()->string("status"), "answered");
}

// Pixels of an area that stand out from a white background: text drawn there.
int inkIn(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += qGray(image.pixel(x, y)) < 200 ? 1 : 0;
    }
    return count;
}

TEST_F(OndravaApp, AHandedOverLinkBringsTheWindowForwardAndAnOverlongOneIsRefused) {
    const auto session = app.server().post("/control/sessions");
    ASSERT_EQ(session.status, 200);
    const std::string link = *session.body->string("inviteLink");
    app.launch();
    ASSERT_TRUE(app.waitForWindow());
    // At launch the code field has the focus and still says what to type (a text cursor alone is a line).
    const QRect fieldInside(60, 124, 170, 28);
    ASSERT_TRUE(waitFor([&] { return inkIn(app.content(), fieldInside) > 80; })) << inkIn(app.content(), fieldInside);
    EXPECT_TRUE(app.focusedIn("Ondrava — Quellin"));
    saveArtifact(app.content(), "app_launched.png");

    const QRgb cover = qRgb(0x20, 0x80, 0x40);
    const QPoint middle(240, 310);
    const auto covered = [&] { return app.content().pixel(middle) == cover; };
    const auto inFront = [&] { return !covered() && app.focusedIn("Ondrava — Quellin"); };

    app.coverScreen(cover);
    ASSERT_TRUE(waitFor(covered));
    EXPECT_EQ(app.run(ONDRAVA_APP, {QString::fromStdString(link)}, 20s), 0);
    EXPECT_TRUE(waitFor(inFront));
    saveArtifact(app.screen(), "app_link_brought_forward.png");
    ASSERT_TRUE(waitFor([&] { return app.connectedAgent().has_value(); }, 20s));

    // Too long to hand over: the customer reads why nothing happened, and whoever launched it learns it failed.
    app.coverScreen(cover);
    ASSERT_TRUE(waitFor(covered));
    const std::string overlong = link + "&pad=" + std::string(20 * 1024, 'a');
    EXPECT_EQ(app.run(ONDRAVA_APP, {QString::fromStdString(overlong)}, 20s), 1);
    EXPECT_TRUE(waitFor(inFront));
    std::optional<std::string> copied;
    EXPECT_TRUE(waitFor([&] {
        copied = app.copiedLog();
        return copied && copied->find("[lỗi] Link không hợp lệ.") != std::string::npos;
    })) << copied.value_or("");
    saveArtifact(app.content(), "app_overlong_link_refused.png");
}

struct QuitCase {
    const char* name;
    bool signal;
};

class QuitDuringShare : public OndravaApp, public testing::WithParamInterface<QuitCase> {};

TEST_P(QuitDuringShare, EndsTheSessionForTheCustomerAndLeavesNothingHeld) {
    joinByTypedCode();
    startSharing();
    if (GetParam().signal) {
        ASSERT_EQ(kill(static_cast<pid_t>(app.app().processId()), SIGTERM), 0);
    } else {
        app.key(XK_q, true);
    }
    ASSERT_TRUE(app.app().waitForFinished(20000));
    EXPECT_EQ(app.app().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.app().exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return !agentConnected(1); }));
    EXPECT_FALSE(app.anythingHeld());
}

INSTANTIATE_TEST_SUITE_P(Table, QuitDuringShare,
                         testing::Values(QuitCase{"ControlQ", false}, QuitCase{"Sigterm", true}),
                         [](const testing::TestParamInfo<QuitCase>& param) { return std::string(param.param.name); });

// Without a desktop there is nothing left to show or control: the agent ends, without crashing, while
// sharing and controlling, and the server sees it go.
TEST_F(OndravaApp, TheDesktopGoingAwayEndsTheAgentCleanly) {
    joinByTypedCode();
    startSharing();
    ASSERT_EQ(app.server().post("/control/agents/1/send", R"({"message":{"type":"controlRequest"}})").status, 200);
    ASSERT_TRUE(waitFor([&] {
        const auto reply = app.server().get("/control/agents/1/messages?type=controlState");
        const auto messages = reply.body ? reply.body->array("messages") : std::nullopt;
        return messages && !messages->empty();
    }));
    app.loseDisplay();
    ASSERT_TRUE(app.app().waitForFinished(20000));
    EXPECT_EQ(app.app().exitStatus(), QProcess::NormalExit) << "the agent crashed";
    EXPECT_EQ(app.app().exitCode(), 1);
    EXPECT_TRUE(waitFor([&] { return !agentConnected(1); }));
}

TEST_F(OndravaApp, TheLogFollowsTheEndOnlyWhileTheCustomerHasNotScrolledUp) {
    app.launch();
    ASSERT_TRUE(app.waitForWindow());
    // Each copy adds a line; enough of them fill the view.
    for (int i = 0; i < 30; ++i) app.click(copyLogButton);
    ASSERT_TRUE(waitFor([&] {
        const auto copied = app.clipboard();
        return copied && lineCount(*copied) >= 31;
    }));
    const auto settled = [&](const QRect& area) {
        QImage last = app.content().copy(area);
        waitFor([&] {
            const QImage now = app.content().copy(area);
            const bool same = now == last;
            last = now;
            return same;
        });
        return last;
    };
    const QImage atEnd = settled(logText);

    // Scrolled up to the first lines (the only ones that differ), a new line leaves the view where it is.
    app.wheel(logView, true, 50);
    ASSERT_TRUE(waitFor([&] { return app.content().copy(logText) != atEnd; }));
    const QImage scrolledUp = settled(logText);
    QImage scroller = settled(logScroller);
    app.click(copyLogButton);
    // The scroller shows the new line has arrived; the text the customer reads stays where it was.
    ASSERT_TRUE(waitFor([&] { return app.content().copy(logScroller) != scroller; }));
    EXPECT_EQ(settled(logText), scrolledUp);
    saveArtifact(app.content(), "app_log_scrolled_up.png");

    // At the end, a new line keeps the view at the end: scrolling further down then moves nothing.
    app.wheel(logView, false, 50);
    ASSERT_TRUE(waitFor([&] { return app.content().copy(logText) != scrolledUp; }));
    scroller = settled(logScroller);
    app.click(copyLogButton);
    ASSERT_TRUE(waitFor([&] { return app.content().copy(logScroller) != scroller; }));
    const QImage afterLine = settled(logScroller);
    app.wheel(logView, false, 50);
    EXPECT_EQ(settled(logScroller), afterLine);
}

}  // namespace
}  // namespace ondrava::test
