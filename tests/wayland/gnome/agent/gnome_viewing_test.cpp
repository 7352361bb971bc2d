// Viewing on a GNOME desktop, as a customer runs the agent: the system's screen sharing dialog (answered as
// the customer would), frames of Wayland-native windows of known colours on both monitors, our own windows
// painted out, and the portal's session closed on every way sharing ends.
#include <csignal>
#include <string>

#include "wayland/gnome/agent/GnomeAgentTest.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// Samples every fourth pixel in each direction, starting from the top-left of the inclusive
// rectangle; each sample must match within sameColour's tolerance, and an empty rectangle passes.
bool wholly(const QImage& image, const QRect& area, QRgb colour) {
    for (int y = area.top(); y <= area.bottom(); y += 4) {
        for (int x = area.left(); x <= area.right(); x += 4) {
            if (!sameColour(image.pixel(x, y), colour)) return false;
        }
    }
    return true;
}

TEST_F(GnomeAgentTest, ViewingGoesThroughTheDialogAndShowsEachMonitor) {
    ASSERT_TRUE(startSharing(0, "gnome-agent-share-dialog"));
    // startSharing has just seen "sharing", so the last screenState is dereferenced without a
    // check.
    const auto sharing = agent->last("screenState");
    EXPECT_EQ(sharing->integer("monitor"), 0);
    const auto monitors = sharing->array("monitors");
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 2u);
    // The desktop's two monitor sizes, in index order.
    const QSize sizes[] = {{1280, 800}, {1024, 768}};
    for (std::size_t i = 0; i < 2; ++i) {
        const JsonObject* m = (*monitors)[i].asObject();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->integer("index"), static_cast<std::int64_t>(i));
        EXPECT_EQ(m->integer("width"), sizes[i].width());
        EXPECT_EQ(m->integer("height"), sizes[i].height());
    }

    auto frame = frameOf(0, firstMonitorColour);
    ASSERT_TRUE(frame) << "no frame of the first monitor's blue window";
    saveArtifact(*frame, "gnome-agent-first-monitor.png");
    // The stop bar and the main window are ours: the frame shows a flat fill where they are, never their text
    // and buttons.
    const double scale = static_cast<double>(frame->width()) / 1280;
    // Window rectangles are in desktop pixels while the frame may be scaled down by frame width
    // over 1280, so a 960-wide frame gives 0.75 and maps x 400 to 300. Shrinking by 2 on each side
    // keeps samples off the JPEG-blurred edges.
    const auto inFrame = [&](const QRect& r) {
        return QRect(static_cast<int>(r.x() * scale), static_cast<int>(r.y() * scale),
                     static_cast<int>(r.width() * scale), static_cast<int>(r.height() * scale))
            .adjusted(2, 2, -2, -2);
    };
    const auto bar = agent->stopBar();
    const auto window = agent->app().windowNamed("Ondrava — Quellin");
    ASSERT_TRUE(bar && window);
    // Each of our windows must be one flat colour inside, and that colour must not be the probe's
    // blue, so the window is painted over rather than shown through.
    for (const QRect& own : {inFrame(*bar), inFrame(*window)}) {
        EXPECT_TRUE(wholly(*frame, own, frame->pixel(own.center()))) << "our window shows in the frame";
        EXPECT_FALSE(sameColour(frame->pixel(own.center()), firstMonitorColour));
    }

    // before counts the screenState messages so far, so next returns the reply to this switch.
    auto before = send(R"({"type":"screenMonitor","monitor":1})", "screenState");
    const auto switched = agent->next("screenState", before);
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->string("state"), "sharing");
    EXPECT_EQ(switched->integer("monitor"), 1);
    EXPECT_EQ(switched->boolean("monitorChanged"), true);
    frame = frameOf(1, secondMonitorColour);
    ASSERT_TRUE(frame) << "no frame of the second monitor's red window";
    saveArtifact(*frame, "gnome-agent-second-monitor.png");

    // No reply is awaited here; the frameWhere below waits for the first 640-wide frame instead.
    send(R"({"type":"screenQuality","maxWidth":640,"quality":0.5})", "screenState");
    JsonObject header;
    EXPECT_TRUE(agent->frameWhere([](const QImage& image, const JsonObject&) { return image.width() == 640; }, 30s,
                                  &header));
    // Monitor 1 is 1024x768, and capping the width at 640 keeps the aspect ratio: 768 × 640 / 1024
    // = 480.
    EXPECT_EQ(header.integer("h"), 480);
}

// Ways sharing ends; each one closes the portal's session, so the desktop shows no sharing any more.
enum class Ending { customerStop, staffStop, droppedConnection, sigterm };

class GnomeSharingEndTest : public GnomeAgentTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(GnomeSharingEndTest, ClosesThePortalSession) {
    ASSERT_TRUE(startSharing(1));
    ASSERT_TRUE(frameOf(1, secondMonitorColour));
    // Asserting that a portal session exists first means the empty check at the end shows the
    // ending closed it.
    ASSERT_FALSE(desktop->portalSessions().empty()) << "no portal session while sharing";
    // Counted before the ending, so next returns the reply that the ending causes.
    const auto before = agent->staff().received("screenState").size();
    switch (GetParam()) {
        case Ending::customerStop: {
            ASSERT_TRUE(pressStop()) << "no stop bar to press";
            const auto stopped = agent->next("screenState", before);
            ASSERT_TRUE(stopped);
            EXPECT_EQ(stopped->string("state"), "stopped");
            // A press of the bar reports the customer as both the reason and the actor.
            EXPECT_EQ(stopped->string("reason"), "customer");
            EXPECT_EQ(stopped->string("by"), "customer");
            break;
        }
        case Ending::staffStop: {
            send(R"({"type":"screenStop","reason":"operator"})", "screenState");
            const auto stopped = agent->next("screenState", before);
            ASSERT_TRUE(stopped);
            EXPECT_EQ(stopped->string("state"), "stopped");
            break;
        }
        // The dropped-connection and SIGTERM endings check no screenState message, only the
        // desktop's sessions.
        case Ending::droppedConnection:
            ASSERT_TRUE(agent->staff().act("drop"));
            break;
        case Ending::sigterm:
            ::kill(agent->app().pid(), SIGTERM);
            // The app gets up to 20 seconds to exit before the session checks.
            EXPECT_TRUE(agent->app().app().waitForFinished(20000));
            break;
    }
    // The portal's sessions and the compositor's sessions are checked separately, each with its
    // own 20-second wait.
    EXPECT_TRUE(waitFor([&] { return desktop->portalSessions().empty(); }, 20s)) << "the portal session stayed open";
    EXPECT_TRUE(waitFor([&] { return desktop->mutterSessions().empty(); }, 20s)) << "the desktop still shares";
}

INSTANTIATE_TEST_SUITE_P(Endings, GnomeSharingEndTest,
                         ::testing::Values(Ending::customerStop, Ending::staffStop, Ending::droppedConnection,
                                           Ending::sigterm));

// Declining must leave no portal session, and a second screenStart must then go through a dialog
// again, which startSharing answers with Share.
TEST_F(GnomeAgentTest, CancelInTheDialogDeclinesAndTheNextStartAsksAgain) {
    const auto before = send(R"({"type":"screenStart","viewer":"Lan","monitor":0})", "screenState");
    ASSERT_TRUE(desktop->answerDialog(DialogAnswer::cancel, 30s, "gnome-agent-cancel-dialog"));
    const auto declined = agent->next("screenState", before);
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->string("state"), "declined");
    EXPECT_EQ(declined->string("by"), "system");
    EXPECT_EQ(declined->string("reason"), "permission");
    EXPECT_TRUE(waitFor([&] { return desktop->portalSessions().empty(); }, 20s));
    // log() first waits for the app's window, then copies the log.
    const auto log = agent->log();
    // Before the dialog showed, the log told the customer what it is and what to press.
    EXPECT_NE(log.find("Lần đầu dùng: khi hệ thống hỏi, bấm “Chia sẻ” để nhân viên xem (và cho phép điều khiển từ "
                       "xa nếu nhân viên cần điều khiển)."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[màn hình] Anh/chị chưa cho chia sẻ màn hình — nhân viên chưa xem được. Khi hệ thống hỏi "
                       "lại, bấm “Chia sẻ”."),
              std::string::npos)
        << log;

    ASSERT_TRUE(startSharing(0));
    EXPECT_TRUE(frameOf(0, firstMonitorColour));
}

TEST_F(GnomeAgentTest, TheRememberedChoiceSharesWithoutTheDialogNextRun) {
    ASSERT_TRUE(startSharing(0));
    ASSERT_TRUE(frameOf(0, firstMonitorColour));
    ::kill(agent->app().pid(), SIGTERM);
    // The app must have exited before join() launches it again into the same home.
    ASSERT_TRUE(agent->app().app().waitForFinished(20000));

    // The same fixture is reused: the probes and their logs stay as they are, while join() makes a
    // new staff side and resets lastSeq_.
    ASSERT_TRUE(agent->join());
    const auto before = send(R"({"type":"screenStart","viewer":"Lan","monitor":1})", "screenState");
    // Nobody answers a dialog this time.
    const auto state = agent->next("screenState", before);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->string("state"), "sharing");
    // No dialog is showing, although "sharing" came, so the remembered choice skipped it.
    EXPECT_FALSE(desktop->dialogShowing());
    EXPECT_TRUE(frameOf(1, secondMonitorColour));
}

}  // namespace
}  // namespace ondrava::test
