/*
 * Tests for the screen-share coordinator, driven through ScreenShareFixture. Messages go in
 * through server(), outgoing JSON collects in sent, and states() lists the states reported there.
 * Fakes for the capture backend, prompts, permissions and the input poster record what the
 * coordinator did. Many tests run a table of cases in one fixture, so each case must bring the
 * coordinator back to idle (usually stopAll and sent.clear()) before the next. The tests cover
 * consent, starting and stopping capture, control and input, monitor switching, annotations,
 * quality, frame sending and teardown.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "screen/ScreenShareFixture.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ShareTest = ScreenShareFixture;

// The log line expected after the customer presses Stop. Several tests reuse it, so it must match
// the coordinator's wording exactly.
const char* const customerStopLine = "Anh/chị đã bấm Dừng — nhân viên không còn xem hay điều khiển máy này.";

// Each stopper is paired with the reason and by fields its stopped message must carry, and with
// whether the next screenStart asks for consent again. Only the customer's stop does.
TEST_F(ShareTest, ConsentIsAskedAgainOnlyAfterTheCustomersOwnStop) {
    struct Case {
        const char* stopper;
        std::function<void(ShareTest&)> stop;
        const char* reason;
        // nullopt here means the staff stop's message carries no by field at all.
        std::optional<std::string> by;
        bool asksNext;
    };
    const Case cases[] = {
        {"customer", [](ShareTest& t) { t.share->stopBar().stopPressed(); }, "customer", "customer", true},
        {"staff", [](ShareTest& t) { t.server(R"({"type":"screenStop","reason":"done"})"); }, "done", std::nullopt,
         false},
        {"system",
         [](ShareTest& t) {
             // The stream reports its own end with an error, and settle() lets that queued report
             // reach the coordinator.
             t.stream().output.onStopped(CaptureError{"x11", 1, "gone"});
             t.settle();
         },
         "capture_stopped", "system", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopper);
        sharing();
        c.stop(*this);
        ASSERT_THAT(states(), ElementsAre("stopped"));
        EXPECT_EQ(sent[0].string("reason"), c.reason);
        EXPECT_EQ(sent[0].string("by"), c.by);
        EXPECT_FALSE(share->sharing());
        EXPECT_FALSE(barShown());
        EXPECT_FALSE(overlayShown());
        EXPECT_TRUE(stream().stopped);
        sent.clear();

        // The restart after each stop shows whether consent was withdrawn: either a question opens
        // or sharing resumes at once.
        server(R"({"type":"screenStart","viewer":"Lan"})");
        if (c.asksNext) {
            EXPECT_THAT(states(), ElementsAre("asking"));
            ASSERT_EQ(prompts->open.size(), 1u);
            const auto& q = prompts->open.front();
            EXPECT_EQ(q.title, "Xem lại màn hình");
            EXPECT_EQ(q.text, "Lan muốn xem lại màn hình máy này.");
            EXPECT_EQ(q.options, (std::vector<PromptOption>{{"yes", "Cho xem lại"}, {"no", "Không"}}));
            EXPECT_EQ(q.timeout, 60s);
            ASSERT_TRUE(prompts->answer("yes"));
            settle();
            EXPECT_THAT(states(), ElementsAre("asking", "sharing"));
        } else {
            EXPECT_TRUE(prompts->open.empty());
            EXPECT_THAT(states(), ElementsAre("sharing"));
        }
        EXPECT_TRUE(share->approved());
        // Tears down between cases. sent is cleared so that sent[0] in the next case is that
        // case's first message.
        share->stopAll("session_ended", std::nullopt);
        sent.clear();
    }
    const auto lines = logLines();
    // Each of these two lines appears once over all three cases, so only the customer's stop
    // writes them. The staff and system stops write neither.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), customerStopLine), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[màn hình] Đã dừng chia sẻ: anh/chị đã bấm Dừng."), 1)
        << log.allLines();
}

TEST_F(ShareTest, AnythingButYesDeclinesAndLeavesConsentWithdrawn) {
    // Every one of these counts as a refusal: an explicit no, a closed prompt (nullopt), an empty
    // answer and an uppercase YES. So only the exact answer "yes" is taken.
    const std::optional<std::string> answers[] = {"no", std::nullopt, "", "YES"};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.value_or("<closed>"));
        sharing();
        // A customer stop first, so that the next start must ask.
        share->stopBar().stopPressed();
        server(R"({"type":"screenStart"})");
        // The message names no viewer, so the question uses the default wording.
        EXPECT_EQ(prompts->open.front().text, "Nhân viên hỗ trợ muốn xem lại màn hình máy này.");
        sent.clear();
        ASSERT_TRUE(prompts->answer(answer));
        settle();
        ASSERT_THAT(states(), ElementsAre("declined"));
        EXPECT_EQ(sent[0].string("by"), "customer");
        // A refusal by the customer carries by but no reason.
        EXPECT_FALSE(sent[0].contains("reason"));
        EXPECT_FALSE(share->approved());
        EXPECT_FALSE(share->asking());
        EXPECT_EQ(logLines().back(), "Anh/chị đã không cho xem lại màn hình.");
        // Consent withdrawn: the next start asks again, and "yes" then shares.
        server(R"({"type":"screenStart"})");
        EXPECT_EQ(prompts->open.size(), 1u);
        ASSERT_TRUE(prompts->answer("yes"));
        settle();
        EXPECT_TRUE(share->sharing());
        sent.clear();
    }
}

TEST_F(ShareTest, StartIsIgnoredWhileAskingOrStarting) {
    sharing();
    share->stopBar().stopPressed();
    sent.clear();
    server(R"({"type":"screenStart","viewer":"A"})");
    server(R"({"type":"screenStart","viewer":"B"})");
    EXPECT_THAT(states(), ElementsAre("asking"));
    EXPECT_EQ(prompts->open.size(), 1u);
    // A stop while asking does nothing: the question stays.
    server(R"({"type":"screenStop"})");
    EXPECT_THAT(states(), ElementsAre("asking"));
    EXPECT_TRUE(share->asking());

    // holdStart keeps the backend's start pending, so the coordinator stays in the starting state.
    backend->holdStart = true;
    ASSERT_TRUE(prompts->answer("yes"));
    settle();
    EXPECT_TRUE(share->starting());
    const auto streamsBefore = backend->streams.size();
    // sent was not cleared, so the single "asking" is still the earlier one. This start adds no
    // state message and opens no stream.
    server(R"({"type":"screenStart","viewer":"C","monitor":1})");
    EXPECT_THAT(states(), ElementsAre("asking"));
    EXPECT_EQ(backend->streams.size(), streamsBefore);

    stream().completeStart();
    settle();
    ASSERT_THAT(states(), ElementsAre("asking", "sharing"));
    // The request from the first start (viewer A) is kept; the starts for B and C left no trace.
    EXPECT_EQ(share->request()->viewer, "A");
    EXPECT_EQ(share->stopBar().text().toStdString(), "●  A đang xem màn hình");
}

// Each case breaks a different step of the capture path: the display list, the displays, making
// the stream and starting it. Every case must end in unsupported with reason capture_failed and no
// by, and must log the backend's own description.
TEST_F(ShareTest, CaptureThatCannotStartAnswersUnsupportedAndStaysIdle) {
    struct Case {
        const char* what;
        std::function<void(ShareTest&)> breakIt;
        std::string description;
    };
    const Case cases[] = {
        {"no display list", [](ShareTest& t) { t.backend->contentError = CaptureError{"x11", 7, "Không mở được X."}; },
         "Không mở được X."},
        {"no displays", [](ShareTest& t) { t.backend->shareable->displays.clear(); }, "Không thấy màn hình nào."},
        {"stream not made", [](ShareTest& t) { t.backend->makeError = CaptureError{"x11", 8, "Không có XShm."}; },
         "Không có XShm."},
        {"stream not started",
         [](ShareTest& t) { t.backend->startError = CaptureError{"x11", 9, "Không bắt đầu được."}; },
         "Không bắt đầu được."},
    };
    // Saved so that the no-displays case can be undone before the retry.
    const auto displays = backend->shareable->displays;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt(*this);
        server(R"({"type":"screenStart","viewer":"Lan"})");
        ASSERT_THAT(states(), ElementsAre("unsupported"));
        EXPECT_EQ(sent[0].string("reason"), "capture_failed");
        EXPECT_FALSE(sent[0].contains("by"));
        EXPECT_EQ(lastLogLine(), "[màn hình] Không chụp được màn hình: " + c.description);
        EXPECT_FALSE(share->starting());
        EXPECT_FALSE(share->sharing());
        EXPECT_FALSE(barShown());
        EXPECT_FALSE(overlayShown());
        EXPECT_FALSE(share->capturer().current());
        // A failed capture does not count as a refusal, so consent stays given and the retry below
        // shares without asking.
        EXPECT_TRUE(share->approved());

        // Idle again: the next start tries afresh.
        backend->contentError.reset();
        backend->makeError.reset();
        backend->startError.reset();
        backend->shareable->displays = displays;
        sent.clear();
        server(R"({"type":"screenStart","viewer":"Lan"})");
        EXPECT_THAT(states(), ElementsAre("sharing"));
        share->stopAll("session_ended", std::nullopt);
        sent.clear();
    }
}

// sharing(1) starts on monitor 1. A second start during sharing answers with a sharing message
// marked replay and naming the current monitor. Its viewer, monitor, fps, maxWidth and quality are
// all ignored.
TEST_F(ShareTest, StartWhileSharingReplaysTheStateAndChangesNothing) {
    sharing(1);
    const auto before = *share->request();
    server(R"({"type":"screenStart","viewer":"Other","monitor":0,"fps":5,"maxWidth":640,"quality":0.4})");
    ASSERT_THAT(states(), ElementsAre("sharing"));
    EXPECT_EQ(sent[0].boolean("replay"), true);
    EXPECT_EQ(sent[0].integer("monitor"), 1);
    EXPECT_EQ(*share->request(), before);
    EXPECT_EQ(backend->streams.size(), 1u);
    // 2.0, 1280 and 0.62 are the values a start without those fields gets (see the second range
    // case below), and the second start left them as they were.
    EXPECT_EQ(share->capturer().fps(), 2.0);
    EXPECT_EQ(share->capturer().maxWidth(), 1280);
    EXPECT_EQ(share->capturer().quality(), 0.62);
    EXPECT_EQ(share->stopBar().text().toStdString(), "●  Lan đang xem màn hình");
}

TEST_F(ShareTest, RequestIsBroughtIntoRangeAndShownSo) {
    const std::string long100(100, 'x');
    struct Case {
        std::string message;
        std::int64_t monitor;
        std::string viewer;
        double fps;
        std::int64_t maxWidth;
        double quality;
    };
    // First case: a blank viewer becomes the default name, monitor 5 of two becomes 1, fps 30
    // becomes 5, maxWidth 300 becomes 640 and quality 1 becomes 0.85. Second case: 100 characters
    // are cut to 80, monitor -1 becomes 0, and a non-numeric quality and missing fps and maxWidth
    // give 0.62, 2 and 1280. Third case: surrounding whitespace is trimmed, monitor 0.5 gives 1,
    // fps 0.1 gives 0.5 and maxWidth 5000 gives 1920.
    const Case cases[] = {
        {R"({"type":"screenStart","viewer":"   ","monitor":5,"fps":30,"maxWidth":300,"quality":1})", 1,
         "Nhân viên hỗ trợ", 5, 640, 0.85},
        {R"({"type":"screenStart","viewer":")" + long100 + R"(","monitor":-1,"quality":true})", 0,
         std::string(80, 'x'), 2, 1280, 0.62},
        {R"({"type":"screenStart","viewer":"\n Minh \t","monitor":0.5,"fps":0.1,"maxWidth":5000})", 1,
         "Minh", 0.5, 1920, 0.62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        server(c.message);
        ASSERT_THAT(states(), ElementsAre("sharing"));
        EXPECT_EQ(sent[0].integer("monitor"), c.monitor);
        const auto monitors = sent[0].array("monitors");
        ASSERT_TRUE(monitors);
        ASSERT_EQ(monitors->size(), 2u);
        // The fake backend offers two displays, a 1440x900 primary at index 0 and a 1920x1080 at
        // index 1. Every sharing message lists both.
        const JsonObject expected0{{"index", 0}, {"width", 1440}, {"height", 900}, {"primary", true}};
        const JsonObject expected1{{"index", 1}, {"width", 1920}, {"height", 1080}, {"primary", false}};
        EXPECT_EQ(*(*monitors)[0].asObject(), expected0);
        EXPECT_EQ(*(*monitors)[1].asObject(), expected1);
        EXPECT_EQ(share->stopBar().text().toStdString(), "●  " + c.viewer + " đang xem màn hình");
        EXPECT_EQ(lastLogLine(), "[màn hình] Đang chia sẻ màn hình với " + c.viewer + ".");
        EXPECT_EQ(share->capturer().fps(), c.fps);
        EXPECT_EQ(share->capturer().maxWidth(), c.maxWidth);
        EXPECT_EQ(share->capturer().quality(), c.quality);
        // In the fake, index 0 is display id 10 and index 1 is display id 20.
        EXPECT_EQ(stream().filter.displayId, c.monitor == 0 ? 10u : 20u);
        server(R"({"type":"screenStop"})");
        sent.clear();
    }
}

// Every case must end in a declined message by system, one more notice and no control. For screen
// recording the reason is permission and neither a request nor a stream is made. For
// accessibility, sharing goes on.
TEST_F(ShareTest, MissingPermissionsDeclineByTheSystemAndRaiseTheNotice) {
    struct Case {
        const char* what;
        bool screen, accessibility;
        std::function<void(ShareTest&)> act;
        const char* type;
        std::string line;
    };
    const Case cases[] = {
        {"screen recording", false, true, [](ShareTest& t) { t.server(R"({"type":"screenStart","viewer":"Lan"})"); },
         "screenState",
         "[màn hình] Hệ Thử không cho ghi màn hình."},
        {"screen recording refused in the system's dialog", true, true,
         [](ShareTest& t) {
             // The backend's error is in captureRefusedDomain. It is reset right after the start
             // so that it cannot reach later cases.
             t.backend->contentError = CaptureError{captureRefusedDomain, 1, "Anh/chị chưa cho chia sẻ màn hình."};
             t.server(R"({"type":"screenStart","viewer":"Lan"})");
             t.backend->contentError.reset();
         },
         "screenState",
         "[màn hình] Hệ Thử không cho ghi màn hình."},
        {"accessibility", true, false,
         [](ShareTest& t) {
             t.sharing();
             t.server(R"({"type":"controlRequest","viewer":"Hà"})");
         },
         "controlState",
         "[điều khiển] Hà không được điều khiển trên Hệ Thử."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        permissions->screenCapture = c.screen;
        permissions->accessibility = c.accessibility;
        const int noticesBefore = notices;
        const int requestsBefore = permissions->screenCaptureRequests;
        const auto streamsBefore = backend->streams.size();
        c.act(*this);
        ASSERT_THAT(states(c.type), ElementsAre("declined"));
        const JsonObject& declined = sent.back();
        EXPECT_EQ(declined.string("by"), "system");
        EXPECT_EQ(logLines().back(), c.line);
        EXPECT_EQ(notices, noticesBefore + 1);
        EXPECT_FALSE(share->controlGranted());
        if (c.type == std::string("screenState")) {
            EXPECT_EQ(declined.string("reason"), "permission");
            // Asked afresh where nothing was asked yet; a customer who has just refused is not asked again.
            EXPECT_EQ(permissions->screenCaptureRequests - requestsBefore, c.screen ? 0 : 1);
            EXPECT_FALSE(share->request());
            EXPECT_FALSE(share->starting());
            EXPECT_EQ(backend->streams.size(), streamsBefore);
        } else {
            // Only the accessibility case reaches this branch, so exactly one prompt is expected.
            EXPECT_EQ(permissions->accessibilityPrompts, 1);
            EXPECT_EQ(share->stopBar().text().toStdString(), "●  Lan đang xem màn hình");
        }
        share->stopAll("session_ended", std::nullopt);
        sent.clear();
    }
}

TEST_F(ShareTest, ControlIsGrantedOnlyWhileSharingAndNamesTheViewer) {
    struct Case {
        const char* what;
        bool share;
        std::vector<std::string> requests;
        std::vector<std::string> states;
        std::optional<std::string> bar;
        std::optional<std::string> line;
    };
    const std::string grantedLine =
        " đang điều khiển chuột và bàn phím. Bấm Dừng trên thanh ở đầu màn hình để lấy lại.";
    // Not sharing: the request is declined by system, with no bar text and no log. Twice: the
    // second request is granted again, but the bar keeps Hà and the line is logged once. A
    // non-string viewer falls back to the sharing viewer, Lan. An empty viewer is used as it is,
    // leaving a double space.
    const Case cases[] = {
        {"not sharing", false, {R"({"type":"controlRequest","viewer":"Hà"})"}, {"declined"}, std::nullopt, std::nullopt},
        {"twice",
         true,
         {R"({"type":"controlRequest","viewer":"Hà"})", R"({"type":"controlRequest","viewer":"Khác"})"},
         {"granted", "granted"},
         "●  Hà đang điều khiển máy",
         "[điều khiển] Hà" + grantedLine},
        {"without viewer", true, {R"({"type":"controlRequest","viewer":7})"}, {"granted"}, "●  Lan đang điều khiển máy",
         "[điều khiển] Lan" + grantedLine},
        {"empty viewer", true, {R"({"type":"controlRequest","viewer":""})"}, {"granted"}, "●   đang điều khiển máy",
         "[điều khiển] " + grantedLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.share) sharing();
        const std::string logBefore = log.allLines();
        for (const auto& r : c.requests) server(r);
        EXPECT_EQ(states("controlState"), c.states);
        // Declined messages carry by system; granted messages carry no by.
        for (const auto& m : sent) EXPECT_EQ(m.string("by"), c.states[0] == "declined" ? "system" : std::optional<std::string>());
        if (c.bar) {
            EXPECT_EQ(share->stopBar().text().toStdString(), *c.bar);
        }
        const auto lines = logLines();
        if (c.line) {
            // A count of exactly one in the twice case shows that the repeated grant logs nothing
            // new.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), *c.line), 1);
        } else {
            EXPECT_EQ(log.allLines(), logBefore);
        }
        EXPECT_EQ(share->controlGranted(), c.share);
        share->stopAll("session_ended", std::nullopt);
        sent.clear();
    }
    EXPECT_EQ(permissions->accessibilityPrompts, 3);
}

TEST_F(ShareTest, InputReachesTheSharedDisplayOnlyWhileControlIsHeld) {
    const std::string click = R"({"type":"controlInput","action":"click","x":0.5,"y":0.5})";
    // The first click comes before sharing and the second while sharing but before any grant; both
    // must be dropped.
    server(click);
    sharing(1);
    server(click);
    EXPECT_TRUE(poster->events.empty()) << "dropped before the grant";

    granted();
    server(click);
    const auto clicks = mouseEvents();
    ASSERT_FALSE(clicks.empty());
    // Monitor 1 starts at x 1440, right of the 1440-wide primary, so (0.5, 0.5) on its 1920x1080
    // frame lands at 1440 + 960, 540.
    EXPECT_EQ(clicks.back().location, (ScreenPoint{1440 + 960, 540}));

    poster->events.clear();
    server(R"({"type":"controlInput","action":"down","x":0.1,"y":0.2})");
    server(R"({"type":"controlRelease"})");
    // The second release still sends revoked by operator, but releaseAllCalls stays at 1, so
    // letting go happens only once.
    server(R"({"type":"controlRelease"})");
    EXPECT_THAT(states("controlState"), ElementsAre("revoked", "revoked"));
    for (const auto& m : sent) EXPECT_EQ(m.string("by"), "operator");
    EXPECT_EQ(mouseEvents().back().kind, MouseEventKind::leftMouseUp) << "the held button is let go";
    EXPECT_EQ(poster->releaseAllCalls, 1);
    EXPECT_EQ(share->stopBar().text().toStdString(), "●  Lan đang xem màn hình");

    poster->events.clear();
    server(click);
    // An unknown action after the release also posts nothing.
    server(R"({"type":"controlInput","action":"bogus"})");
    EXPECT_TRUE(poster->events.empty()) << "dropped after the release";
}

// A right button is held when the customer stops. A right up is posted, releaseAll runs once, and
// only a stopped screenState is sent, with no controlState.
TEST_F(ShareTest, CustomersStopWhileControlledLetsGoAndSendsNoControlState) {
    sharing();
    granted();
    server(R"({"type":"controlInput","action":"down","x":0.1,"y":0.9,"button":"right"})");
    poster->events.clear();
    share->stopBar().stopPressed();
    settle();
    ASSERT_FALSE(mouseEvents().empty());
    EXPECT_EQ(mouseEvents().back().kind, MouseEventKind::rightMouseUp);
    EXPECT_EQ(poster->releaseAllCalls, 1);
    EXPECT_THAT(states("controlState"), IsEmpty());
    ASSERT_THAT(states(), ElementsAre("stopped"));
    EXPECT_EQ(sent[0].string("by"), "customer");
    EXPECT_FALSE(share->controlGranted());
    EXPECT_EQ(logLines().back(), customerStopLine);
    // Only while sharing does the bar's button count.
    sent.clear();
    share->stopBar().stopPressed();
    EXPECT_TRUE(sent.empty());
}

TEST_F(ShareTest, PressesOnTheStopBarAndTheAgentsWindowsAreRefused) {
    // An agent window placed at 100, 600; the press at 150, 650 falls inside it.
    topLevel = {GlobalRect{100, 600, 200, 100}};
    sharing();
    granted();
    const QRect bar = share->stopBar().panel()->frameGeometry();
    const auto at = [](double x, double y) {
        // Pixel positions are divided by the primary display's 1440x900 size to get the fractions
        // the message uses.
        return R"({"type":"controlInput","action":"click","x":)" + std::to_string(x / 1440) + R"(,"y":)" +
               std::to_string(y / 900) + "}";
    };
    server(at(bar.center().x(), bar.center().y()));
    server(at(150, 650));
    // Presses on the stop bar and on the agent window produce only pointer moves, no button
    // events.
    for (const auto& e : mouseEvents()) EXPECT_EQ(e.kind, MouseEventKind::mouseMoved);
    server(at(700, 450));
    // A press outside both goes through and ends with a left up.
    EXPECT_EQ(mouseEvents().back().kind, MouseEventKind::leftMouseUp);
}

TEST_F(ShareTest, SwitchingMovesTheShareAndKeepsControl) {
    // Before sharing, a monitor switch sends nothing and opens no stream.
    server(R"({"type":"screenMonitor","monitor":1})");
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(backend->streams.empty());

    sharing();
    granted();
    // 1.9 selects monitor 1. The answer is marked monitorChanged, not replay, and control survives
    // the switch.
    server(R"({"type":"screenMonitor","monitor":1.9})");
    ASSERT_THAT(states(), ElementsAre("sharing"));
    EXPECT_EQ(sent[0].integer("monitor"), 1);
    EXPECT_EQ(sent[0].boolean("monitorChanged"), true);
    EXPECT_FALSE(sent[0].contains("replay"));
    EXPECT_EQ(stream().filter.displayId, 20u);
    EXPECT_TRUE(share->controlGranted());
    EXPECT_EQ(share->stopBar().text().toStdString(), "●  Lan đang điều khiển máy");
    server(R"({"type":"controlInput","action":"click","x":0,"y":0})");
    // (0, 0) on monitor 1 is its top-left corner, at x 1440.
    EXPECT_EQ(mouseEvents().back().location, (ScreenPoint{1440, 0}));
}

TEST_F(ShareTest, AFailedSwitchEndsTheShareInsteadOfFreezingIt) {
    sharing();
    granted();
    // Making the new stream fails, so the share ends with capture_stopped by system. Consent stays
    // given, and the next start shares without asking.
    backend->makeError = CaptureError{"x11", 5, "no"};
    server(R"({"type":"screenMonitor","monitor":1})");
    ASSERT_THAT(states(), ElementsAre("stopped"));
    EXPECT_EQ(sent[0].string("reason"), "capture_stopped");
    EXPECT_EQ(sent[0].string("by"), "system");
    EXPECT_FALSE(share->sharing());
    EXPECT_FALSE(share->controlGranted());
    EXPECT_FALSE(barShown());
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(share->capturer().current());
    EXPECT_TRUE(share->approved());
    backend->makeError.reset();
    sent.clear();
    server(R"({"type":"screenStart"})");
    EXPECT_THAT(states(), ElementsAre("sharing"));
}

TEST_F(ShareTest, AReportAfterAStopIsDiscardedAndLeavesNothingRunning) {
    struct Case {
        const char* what;
        std::function<void(ShareTest&)> stop;
        std::vector<std::string> states;
    };
    // Both stops happen while the start is pending. The staff stop sends stopped, while stopAll
    // sends nothing.
    const Case cases[] = {
        {"staff stop", [](ShareTest& t) { t.server(R"({"type":"screenStop"})"); }, {"stopped"}},
        {"stopAll", [](ShareTest& t) { t.share->stopAll("disconnected", std::nullopt); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        backend->holdStart = true;
        server(R"({"type":"screenStart"})");
        ASSERT_TRUE(share->starting());
        auto& held = stream();
        c.stop(*this);
        EXPECT_FALSE(share->starting());
        // The held stream's late completion must not bring the share back.
        held.completeStart();
        settle();
        EXPECT_EQ(states(), c.states);
        EXPECT_FALSE(share->sharing());
        EXPECT_FALSE(barShown());
        EXPECT_FALSE(overlayShown());
        EXPECT_TRUE(held.stopped);
        EXPECT_FALSE(share->capturer().current());
        // A late frame on the held stream and five seconds on the capture clock must still produce
        // no frames.
        FakeCaptureBackend::deliverFrame(held, 100, 100);
        capture->advance(5s);
        EXPECT_TRUE(frames.empty());
        backend->holdStart = false;
        sent.clear();
    }
}

TEST_F(ShareTest, AStartAfterAStopIsNotAnsweredByTheOlderOpen) {
    backend->holdStart = true;
    server(R"({"type":"screenStart","monitor":0})");
    // The first stream is kept pending while a stop and a second start for monitor 1 follow.
    auto& first = stream();
    server(R"({"type":"screenStop"})");
    server(R"({"type":"screenStart","monitor":1})");
    auto& second = stream();
    ASSERT_NE(&first, &second);
    // The stale completion of the first stream adds no state, and the coordinator is still
    // starting the second one.
    first.completeStart();
    settle();
    EXPECT_THAT(states(), ElementsAre("stopped"));
    EXPECT_TRUE(share->starting());
    second.completeStart();
    settle();
    ASSERT_THAT(states(), ElementsAre("stopped", "sharing"));
    EXPECT_EQ(sent[1].integer("monitor"), 1);
    EXPECT_TRUE(first.stopped);
    EXPECT_FALSE(second.stopped);
    // Only the second stream, display id 20, is current; the first was stopped.
    EXPECT_EQ(share->capturer().current()->id, 20u);
}

TEST_F(ShareTest, StopAllTearsDownSilentlyAndForgetsAnOpenQuestion) {
    // With nothing going on, stopAll sends and logs nothing, even when given a by value.
    share->stopAll("session_ended", std::string("x"));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(log.allLines(), "");

    sharing();
    granted();
    // While sharing with control, stopAll sends nothing but still lets go of input, hides the bar
    // and logs the lost connection.
    share->stopAll("disconnected", std::nullopt);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(poster->releaseAllCalls, 1);
    EXPECT_FALSE(barShown());
    EXPECT_EQ(logLines().back(), "[màn hình] Đã dừng chia sẻ: mất kết nối tới máy chủ.");

    sharing();
    share->stopBar().stopPressed();
    server(R"({"type":"screenStart"})");
    ASSERT_TRUE(share->asking());
    sent.clear();
    // While the question is open, stopAll withdraws it. Nothing is sent, consent stays withdrawn,
    // and no refusal line is logged.
    share->stopAll("session_ended", std::nullopt);
    EXPECT_FALSE(share->asking());
    EXPECT_TRUE(prompts->open.empty()) << "the question stays on the screen of a session that has gone";
    settle();
    EXPECT_TRUE(sent.empty()) << "a consent question withdrawn counts as no answer and sends nothing";
    EXPECT_FALSE(share->starting());
    EXPECT_FALSE(share->approved());
    EXPECT_EQ(logLines().back(), "Anh/chị đã bấm Dừng — nhân viên không còn xem hay điều khiển máy này.")
        << "a withdrawn question is no refusal by the customer";
}

TEST_F(ShareTest, AnnotationsOnlyWhileSharingClearAlwaysElementsAlwaysFail) {
    const std::string arrow = R"({"type":"screenAnnotate","kind":"arrow","points":[[0.1,0.1],[0.5,0.5]]})";
    // Before sharing, the annotation is dropped.
    server(arrow);
    EXPECT_TRUE(share->overlay().view().order().empty());
    sharing();
    server(arrow);
    EXPECT_EQ(share->overlay().view().order().size(), 1u);
    // An unknown kind is ignored and leaves the existing annotation.
    server(R"({"type":"screenAnnotate","kind":"nope"})");
    EXPECT_EQ(share->overlay().view().order().size(), 1u);
    server(R"({"type":"screenStop"})");
    EXPECT_TRUE(share->overlay().view().order().empty());

    // Added straight to the view, because the server path drops annotations when not sharing.
    share->overlay().view().add(*Annotation::parse(*Json::object(arrow)));
    server(R"({"type":"screenClear"})");
    EXPECT_TRUE(share->overlay().view().order().empty());

    sent.clear();
    // A screenElements without a requestId and an unknown message type get no reply.
    server(R"({"type":"screenElements"})");
    server(R"({"type":"somethingElse"})");
    EXPECT_TRUE(sent.empty());
    server(R"({"type":"screenElements","requestId":"r1"})");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].string("requestId"), "r1");
    EXPECT_EQ(sent[0].string("error"), "not_sharing");
    sharing();
    // While sharing, the reply is failed in this fixture rather than a result.
    server(R"({"type":"screenElements","requestId":"r2"})");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].string("requestId"), "r2");
    EXPECT_EQ(sent[0].string("error"), "failed");
}

TEST_F(ShareTest, QualityChangesTheStreamWhetherOrNotSharing) {
    // Applied while idle: maxWidth 800.9 is truncated to 800.
    server(R"({"type":"screenQuality","maxWidth":800.9,"quality":0.5})");
    EXPECT_EQ(share->capturer().maxWidth(), 800);
    EXPECT_EQ(share->capturer().quality(), 0.5);
    sharing();
    // The start replaced the earlier values. 100 is raised to 640, the quality not given keeps the
    // start's 0.62, and the live stream gets an update at width 640.
    server(R"({"type":"screenQuality","maxWidth":100})");
    EXPECT_EQ(share->capturer().maxWidth(), 640);
    EXPECT_EQ(share->capturer().quality(), 0.62) << "the start's values replaced the earlier ones";
    ASSERT_FALSE(stream().updates.empty());
    EXPECT_EQ(stream().updates.back().width, 640);
    EXPECT_TRUE(sent.empty());
}

TEST_F(ShareTest, FramesGoThroughTheSessionsSendAndNothingIsSentWithoutSendFunctions) {
    sharing();
    // A frame at the stream's own size goes out through sendBinary and shows up in frames.
    FakeCaptureBackend::deliverFrame(stream(), stream().configuration.width, stream().configuration.height);
    settle();
    EXPECT_EQ(frames.size(), 1u);

    // With both send functions unset, sharing still starts, but the next frame is not recorded.
    share->sendText = nullptr;
    share->sendBinary = nullptr;
    server(R"({"type":"screenStop"})");
    server(R"({"type":"screenStart"})");
    EXPECT_TRUE(share->sharing());
    FakeCaptureBackend::deliverFrame(stream(), stream().configuration.width, stream().configuration.height);
    settle();
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(ShareTest, CallbacksDoNothingOnceTheCoordinatorIsGone) {
    sharing();
    granted();
    server(R"({"type":"controlInput","action":"down","x":0.5,"y":0.5})");
    auto& s = stream();
    // weak becoming expired after reset shows that the test held the only owning reference.
    std::weak_ptr<ScreenShare> weak = share;
    share.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(mouseEvents().back().kind, MouseEventKind::leftMouseUp) << "nothing stays held";
    EXPECT_TRUE(s.stopped);
    // A late stop report on the old stream after the coordinator is gone must send nothing.
    s.output.onStopped(CaptureError{"x11", 1, "late"});
    settle();
    EXPECT_TRUE(sent.empty());
}

// A viewer's name is put into the consent question, the stop bar and the log: whatever it holds, the fixed
// wording around it stays on its line and reads in order.
struct HostileName {
    // Used as the test name suffix by the instantiation's name generator.
    const char* name;
    std::string json;   // the name as a JSON string's contents
    std::string shown;  // the name as every place shows it
};

// Runs the same flow once for each HostileName in the table below.
class InertViewerNames : public ScreenShareFixture, public testing::WithParamInterface<HostileName> {};

// Each name goes through a start, a control grant, a release, a customer stop and a refused
// re-ask. The bar, the question and the five log lines must all show the name in its shown form.
TEST_P(InertViewerNames, StayInsideTheFixedWording) {
    const HostileName& c = GetParam();
    // c.json is pasted raw into the JSON text, so its backslash escapes are decoded by the JSON
    // parser, not by C++.
    server(R"({"type":"screenStart","viewer":")" + c.json + R"("})");
    ASSERT_TRUE(share->sharing());
    EXPECT_EQ(share->stopBar().text().toStdString(), "●  " + c.shown + " đang xem màn hình");
    server(R"({"type":"controlRequest","viewer":")" + c.json + R"("})");
    EXPECT_EQ(share->stopBar().text().toStdString(), "●  " + c.shown + " đang điều khiển máy");
    server(R"({"type":"controlRelease"})");
    EXPECT_EQ(share->stopBar().text().toStdString(), "●  " + c.shown + " đang xem màn hình");

    share->stopBar().stopPressed();
    settle();
    server(R"({"type":"screenStart","viewer":")" + c.json + R"("})");
    ASSERT_EQ(prompts->open.size(), 1u);
    EXPECT_EQ(prompts->open.front().text, c.shown + " muốn xem lại màn hình máy này.");
    prompts->answer("no");

    EXPECT_THAT(logLines(),
                ElementsAre("[màn hình] Đang chia sẻ màn hình với " + c.shown + ".",
                            "[điều khiển] " + c.shown +
                                " đang điều khiển chuột và bàn phím. Bấm Dừng trên thanh ở đầu màn hình để lấy lại.",
                            "[màn hình] Đã dừng chia sẻ: anh/chị đã bấm Dừng.", customerStopLine,
                            "Anh/chị đã không cho xem lại màn hình."));
}

// Each \n shows as one space (five give five spaces), and \r\n shows as one space, so the forged
// text stays on the viewer's own line. Direction overrides, isolates and marks are removed
// entirely.
INSTANTIATE_TEST_SUITE_P(
    Table, InertViewerNames,
    testing::Values(HostileName{"LineBreaksPushTheWordingOut", "Lan.\\n\\n\\n\\n\\n.", "Lan.     ."},
                    HostileName{"TrailingRightToLeftOverride", "Lan\\u202e", "Lan"},
                    HostileName{"ForgedSecondLine", "Lan\\r\\n[màn hình] Đã dừng chia sẻ: nhân viên dừng",
                                "Lan [màn hình] Đã dừng chia sẻ: nhân viên dừng"},
                    HostileName{"IsolatesAndMarks", "\\u2067Lan\\u2069\\u200f\\u061c\\u200e", "Lan"}),
    [](const testing::TestParamInfo<HostileName>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ondrava::test
