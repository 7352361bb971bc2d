// Control on a desktop that asks the customer itself: the coordinator waits for the desktop's answer, moves
// the capture onto new streams where the answer brings them, and lets nothing be granted once the share,
// the request or the session has ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "screen/ScreenShareFixture.h"

namespace ondrava::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// With controlQuestion set, a control request opens a question on the desktop instead of the
// accessibility prompt, as the final check of the first test expects.
class ControlQuestionTest : public ScreenShareFixture {
public:
    void SetUp() override {
        ScreenShareFixture::SetUp();
        permissions->controlQuestion = true;
    }
    // Shares display 1, then the staff member asks for control and the desktop's question opens.
    void asked() {
        // ASSERT failures here end only this helper, not the calling test.
        sharing(1);
        server(R"({"type":"controlRequest","viewer":"Hà"})");
        ASSERT_EQ(permissions->openQuestions.size(), 1u);
        ASSERT_THAT(sent, IsEmpty()) << "nothing is answered while the customer decides";
    }
    void answer(ControlRights rights) {
        permissions->answerControl(rights);
        settle();
    }
};

TEST_F(ControlQuestionTest, TheDesktopsAnswerDecidesAndNewStreamsCarryTheShareOn) {
    struct Case {
        const char* what;
        ControlRights rights;
        std::vector<std::string> screenStates;
        std::vector<std::string> controlStates;
        bool granted;
        std::string bar;
        std::string line;
        bool newStream;
    };
    const std::string grantedLine =
        "[điều khiển] Hà đang điều khiển chuột và bàn phím. Bấm Dừng trên thanh ở đầu màn hình để lấy lại.";
    // Only grantedOnNewStreams replaces the stream and announces "sharing" again. "unavailable"
    // logs the ordinary sharing line instead of a refusal, and each case except the grants adds
    // one notice.
    const Case cases[] = {
        {"declined or closed", ControlRights::declined, {}, {"declined"}, false, "●  Lan đang xem màn hình",
         "[điều khiển] Hà không được điều khiển trên Hệ Thử.", false},
        {"not possible on this desktop", ControlRights::unavailable, {}, {"declined"}, false,
         "●  Lan đang xem màn hình", "[màn hình] Đang chia sẻ màn hình với Lan.", false},
        {"granted as it stands", ControlRights::granted, {}, {"granted"}, true, "●  Hà đang điều khiển máy",
         grantedLine, false},
        {"granted on new streams", ControlRights::grantedOnNewStreams, {"sharing"}, {"granted"}, true,
         "●  Hà đang điều khiển máy", grantedLine, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int noticesBefore = notices;
        asked();
        // Taken before the answer so that the checks on the replacement stream can tell a new
        // stream from the old one.
        const auto old = backend->streams.back();
        answer(c.rights);

        EXPECT_EQ(states(), c.screenStates);
        EXPECT_EQ(states("controlState"), c.controlStates);
        // In every case controlState is the last message sent, so with new streams the grant
        // follows the renewed "sharing".
        EXPECT_EQ(sent.back().string("type"), "controlState") << "the grant comes after the share is back";
        // A grant carries no "by" field, while a refusal is marked as coming from the system.
        EXPECT_EQ(sent.back().string("by"), c.granted ? std::optional<std::string>() : "system");
        if (!c.screenStates.empty()) {
            // The renewed share still shows monitor 1 of two, and carries no monitorChanged
            // because only the streams changed.
            EXPECT_EQ(sent[0].integer("monitor"), 1);
            EXPECT_EQ(sent[0].array("monitors") ? sent[0].array("monitors")->size() : 0u, 2u);
            EXPECT_FALSE(sent[0].contains("monitorChanged")) << "the staff member did not switch";
        }
        EXPECT_EQ(share->controlGranted(), c.granted);
        EXPECT_EQ(share->stopBar().text().toStdString(), c.bar);
        EXPECT_EQ(lastLogLine(), c.line);
        EXPECT_EQ(notices, noticesBefore + (c.granted ? 0 : 1));
        EXPECT_EQ(backend->streams.back() != old, c.newStream);
        EXPECT_EQ(old->stopped, c.newStream);
        // Every case ends up capturing display 20, the one behind monitor 1, whether or not the
        // stream was replaced.
        EXPECT_EQ(stream().filter.displayId, 20u);
        EXPECT_EQ(permissions->withdrawals, 0);

        if (c.granted) {
            poster->events.clear();
            server(R"({"type":"controlInput","action":"click","x":0,"y":0})");
            ASSERT_FALSE(mouseEvents().empty());
            // A click at the top-left of the shared monitor lands at 1440,0 in desktop
            // coordinates, so input follows the display behind monitor 1.
            EXPECT_EQ(mouseEvents().back().location, (ScreenPoint{1440, 0}));
        }
        // Ending the session and clearing sent gives the next case a fresh start from asked().
        share->stopAll("session_ended", std::nullopt);
        sent.clear();
    }
    EXPECT_EQ(permissions->accessibilityPrompts, 0) << "the desktop's question stands in for the prompt";
}

// Whatever ends the request, the share or the session while the customer decides, or while the capture moves
// onto the new streams, the answer that comes afterwards grants nothing.
TEST_F(ControlQuestionTest, NothingIsGrantedAfterTheRequestOrTheShareEnded) {
    struct Ending {
        const char* what;
        std::function<void(ControlQuestionTest&)> act;
        std::vector<std::string> screenStates;
        std::vector<std::string> controlStates;
        bool stillSharing;
    };
    const Ending endings[] = {
        {"controlRelease", [](ControlQuestionTest& t) { t.server(R"({"type":"controlRelease"})"); }, {},
         {"revoked"}, true},
        {"the customer's Dừng", [](ControlQuestionTest& t) { t.share->stopBar().stopPressed(); }, {"stopped"}, {},
         false},
        {"screenStop", [](ControlQuestionTest& t) { t.server(R"({"type":"screenStop"})"); }, {"stopped"}, {}, false},
        {"bye", [](ControlQuestionTest& t) { t.share->stopAll("session_ended", std::nullopt); }, {}, {}, false},
        {"connection lost", [](ControlQuestionTest& t) { t.share->stopAll("disconnected", std::nullopt); }, {}, {},
         false},
    };
    // Without whileMoving, the ending comes while the question is open. With it, the answer has
    // already been given and the new stream's start is held, so the ending lands during the move.
    for (const bool whileMoving : {false, true}) {
        for (const auto& e : endings) {
            SCOPED_TRACE(std::string(e.what) + (whileMoving ? ", while the capture moves" : ", while asked"));
            const int withdrawalsBefore = permissions->withdrawals;
            asked();
            if (whileMoving) {
                backend->holdStart = true;
                answer(ControlRights::grantedOnNewStreams);
                // Released at once so that streams made later start normally. The stream already
                // held stays pending until completeStart.
                backend->holdStart = false;
                ASSERT_THAT(sent, IsEmpty());
            }
            e.act(*this);
            // Only a question still on screen is withdrawn. During the move it has already been
            // answered.
            EXPECT_EQ(permissions->withdrawals, withdrawalsBefore + (whileMoving ? 0 : 1))
                << "the desktop's question leaves the screen";
            // The late event comes only after the ending: either the held start completes or the
            // question is answered anyway.
            if (whileMoving) {
                stream().completeStart();
            } else {
                answer(ControlRights::grantedOnNewStreams);
            }
            settle();

            auto screenStates = e.screenStates;
            // The capture moved all the same: the staff member is told of the list it now shows.
            if (e.stillSharing && whileMoving) screenStates.push_back("sharing");
            EXPECT_EQ(states(), screenStates);
            EXPECT_EQ(states("controlState"), e.controlStates);
            EXPECT_FALSE(share->controlGranted());
            EXPECT_EQ(share->sharing(), e.stillSharing);
            poster->events.clear();
            // The absence of posted events shows that the late answer did not grant control.
            server(R"({"type":"controlInput","action":"click","x":0.5,"y":0.5})");
            EXPECT_THAT(poster->events, IsEmpty());

            share->stopAll("session_ended", std::nullopt);
            // An ending that withdrew the customer's approval is repaired by a screenStart
            // answered "yes", so the next iteration's sharing(1) works as before.
            if (!share->approved()) {
                server(R"({"type":"screenStart","viewer":"Lan"})");
                prompts->answer("yes");
                share->stopAll("session_ended", std::nullopt);
            }
            sent.clear();
        }
    }
}

TEST_F(ControlQuestionTest, OneQuestionAndOneGrantHoweverOftenTheStaffMemberAsks) {
    asked();
    server(R"({"type":"controlRequest","viewer":"Khác"})");
    // The second request joins the open question instead of opening another dialog.
    EXPECT_EQ(permissions->controlRequests, 1) << "a second dialog while one is up";
    backend->holdStart = true;
    answer(ControlRights::grantedOnNewStreams);
    backend->holdStart = false;
    server(R"({"type":"controlRequest","viewer":"Khác"})");
    EXPECT_EQ(permissions->controlRequests, 1) << "a dialog while the capture moves";
    EXPECT_THAT(sent, IsEmpty());

    // A switch overtaking the move runs on the new streams too: control comes with it, once.
    server(R"({"type":"screenMonitor","monitor":0})");
    // The monitor switch made a newer stream while the held move stream was pending. The move
    // stream is second from last, and its start completes only now.
    backend->streams[backend->streams.size() - 2]->completeStart();
    settle();
    EXPECT_THAT(states(), ElementsAre("sharing"));
    EXPECT_EQ(sent[0].boolean("monitorChanged"), true);
    EXPECT_THAT(states("controlState"), ElementsAre("granted"));
    EXPECT_EQ(share->stopBar().text().toStdString(), "●  Hà đang điều khiển máy");

    // Once granted, asking again is answered as before, without the desktop.
    server(R"({"type":"controlRequest"})");
    // Once control is held, a further request is answered "granted" again without asking the
    // desktop.
    EXPECT_THAT(states("controlState"), ElementsAre("granted", "granted"));
    EXPECT_EQ(permissions->controlRequests, 1);
}

TEST_F(ControlQuestionTest, NewStreamsThatFailEndTheShareWithoutGranting) {
    asked();
    // The new streams fail to start, so the share ends with the reason capture_stopped and no
    // control state is ever sent.
    backend->startError = CaptureError{"portal", 2, "gone"};
    answer(ControlRights::grantedOnNewStreams);
    backend->startError.reset();
    ASSERT_THAT(states(), ElementsAre("stopped"));
    EXPECT_EQ(sent[0].string("reason"), "capture_stopped");
    EXPECT_THAT(states("controlState"), IsEmpty());
    EXPECT_FALSE(share->controlGranted());
}

TEST_F(ControlQuestionTest, ACoordinatorThatGoesAwayTakesTheQuestionWithIt) {
    asked();
    // Destroying the coordinator withdraws the open question, and the answer that arrives
    // afterwards sends nothing.
    share.reset();
    EXPECT_EQ(permissions->withdrawals, 1);
    answer(ControlRights::granted);
    EXPECT_THAT(sent, IsEmpty());
}

}  // namespace
}  // namespace ondrava::test
