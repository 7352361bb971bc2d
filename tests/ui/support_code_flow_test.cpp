/*
 * Drives the main window through the support-code flow with the fake HTTP client and timer queue
 * from MainWindowFixture. Asking for a code posts a request and the answer shows the code. A poll
 * timer then asks the code's state endpoint with the secret, a "claimed" status makes the window
 * answer allow without prompting, and the returned session code joins a session. Expired,
 * cancelled, declined, 404, refused or withdrawn codes bring the idle texts back, and replies that
 * belong to a code no longer shown change nothing. http->answer settles pending requests in the
 * order they were sent, answerNewest the latest, and Enabled compares the enabled state of four
 * controls.
 */
#include <string>

#include "ui/MainWindowFixture.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// The log line written whenever the server ends a shown code.
const char* const expiredLine = "Mã hỗ trợ đã hết hạn. Bấm “Lấy mã hỗ trợ” nếu cần mã mới.";

class SupportCodeFlow : public MainWindowFixture {
protected:
    // Hard-wired to code id 7, the id showCode issues unless given another.
    std::string codeUrl(const char* action) { return std::string(testApiBase) + "/api/remote/app-codes/7/" + action; }
};

TEST_F(SupportCodeFlow, RequestingThenShowingTheCode) {
    view().getCodeButton->click();
    // While the request is out, dots stand in for the code and the third control is off, which
    // prevents a second request.
    EXPECT_EQ(view().myCode->text(), QStringLiteral("· · · · · ·"));
    EXPECT_EQ(enabled(), (Enabled{true, true, false, false}));
    // expiresInSec 600 is shown as 10 minutes in the detail text.
    ASSERT_TRUE(http->answer(200, R"({"id":7,"code":"482 913","secret":"s3cret","expiresInSec":600})"));
    EXPECT_EQ(view().myCode->text(), QStringLiteral("482 913"));
    EXPECT_EQ(title(), QStringLiteral("Đọc mã này cho nhân viên"));
    EXPECT_EQ(detail(), QStringLiteral("Mã hết hạn sau 10 phút. Đọc mã là cho nhân viên xem và điều khiển máy này."));
    EXPECT_EQ(logTexts().back(), "Đã lấy mã hỗ trợ 482 913. Đọc mã này cho nhân viên đang hỗ trợ anh/chị.");
    EXPECT_EQ(enabled(), (Enabled{true, true, false, true}));
    EXPECT_EQ(window->myCodeInfo()->id, 7);

    // Pressing again while a code is shown posts nothing: the posted count stays the same.
    const auto posted = http->posted();
    window->getCodePressed();
    EXPECT_EQ(http->posted(), posted);
}

struct ExpiryCase {
    const char* expiresMember;  // the JSON member as the server writes it, empty when left out
    // The number of minutes the detail text must show.
    int minutes;
};

class ExpiryMinutes : public SupportCodeFlow, public testing::WithParamInterface<ExpiryCase> {};

// Minutes are seconds / 60 rounded down, raised to 1 if that gives 0. So 150 gives 2, while 59 and
// 0 both give 1, and a missing member reads as 10, the same as 600.
TEST_P(ExpiryMinutes, RoundDownButAtLeastOne) {
    view().getCodeButton->click();
    // The member is spliced in with its leading comma just before the closing brace.
    ASSERT_TRUE(http->answer(200, std::string(R"({"id":7,"code":"1","secret":"s")") + GetParam().expiresMember + "}"));
    EXPECT_EQ(detail(), QStringLiteral("Mã hết hạn sau %1 phút. Đọc mã là cho nhân viên xem và điều khiển máy này.")
                            .arg(GetParam().minutes));
}

INSTANTIATE_TEST_SUITE_P(Table, ExpiryMinutes,
                         testing::Values(ExpiryCase{R"(,"expiresInSec":600)", 10}, ExpiryCase{"", 10},
                                         ExpiryCase{R"(,"expiresInSec":59)", 1}, ExpiryCase{R"(,"expiresInSec":150)", 2},
                                         ExpiryCase{R"(,"expiresInSec":0)", 1}));

TEST_F(SupportCodeFlow, AFailedRequestSaysSoAndLetsTheCustomerAskAgain) {
    view().getCodeButton->click();
    // The server's error text becomes the detail and a log line prefixed "[lỗi]".
    ASSERT_TRUE(http->answer(429, R"({"error":"Thử lại sau 1 phút."})"));
    EXPECT_TRUE(view().myCode->text().isEmpty());
    EXPECT_EQ(title(), QStringLiteral("Chưa lấy được mã"));
    EXPECT_EQ(detail(), QStringLiteral("Thử lại sau 1 phút."));
    EXPECT_EQ(logTexts().back(), "[lỗi] Thử lại sau 1 phút.");
    EXPECT_EQ(enabled(), (Enabled{true, true, true, false}));
    // A failed request leaves no poll timer running.
    EXPECT_EQ(queue->activeTimers(), 0u);
}

struct ClaimCase {
    const char* names;  // members added to {"status":"claimed"}
    const char* line;
};

class ClaimedNames : public SupportCodeFlow, public testing::WithParamInterface<ClaimCase> {};

// The claim is answered without any prompt, polling stops, and the session code from that answer
// is used to join.
TEST_P(ClaimedNames, AnswerAllowWithoutAskingThenJoinWithTheSessionCode) {
    showCode();
    tickPoll();
    EXPECT_EQ(pendingUrl(), codeUrl("state"));
    // Each poll carries the code's secret in member "s".
    EXPECT_EQ(pendingBody()->string("s"), "s3cret");
    ASSERT_TRUE(http->answer(200, std::string(R"({"status":"claimed")") + GetParam().names + "}"));
    // Both names give "staff – business". A name that is empty or not a string counts as missing,
    // and with neither the generic word "Nhân viên" is used.
    EXPECT_EQ(logTexts().back(), GetParam().line);
    ASSERT_EQ(pendingUrl(), codeUrl("answer"));
    EXPECT_EQ(pendingBody()->boolean("allow"), true);
    EXPECT_TRUE(prompts->open.empty());
    // Polling stopped; the code stays shown while the answer is on its way.
    queue->advance(10s);
    EXPECT_EQ(http->pending(), 1u);
    EXPECT_EQ(view().myCode->text(), QStringLiteral("482 913"));

    ASSERT_TRUE(http->answer(200, R"({"sessionCode":" 0042 "})"));
    EXPECT_TRUE(view().myCode->text().isEmpty());
    EXPECT_FALSE(window->myCodeInfo());
    ASSERT_NE(window->session(), nullptr);
    EXPECT_EQ(pendingUrl(), std::string(testApiBase) + "/api/support/agent/join");
    // The session code is sent as received, surrounding spaces kept.
    EXPECT_EQ(pendingBody()->string("sessionCode"), " 0042 ");
    // During the session only the fourth control stays enabled.
    EXPECT_EQ(enabled(), (Enabled{false, false, false, true}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClaimedNames,
    testing::Values(ClaimCase{"", "Nhân viên đã nhập mã — đang kết nối."},
                    ClaimCase{R"(,"businessName":"Cửa hàng An")", "Cửa hàng An đã nhập mã — đang kết nối."},
                    ClaimCase{R"(,"staffName":"Lan","businessName":"Cửa hàng An")",
                              "Lan – Cửa hàng An đã nhập mã — đang kết nối."},
                    ClaimCase{R"(,"staffName":"Lan","businessName":7)", "Lan đã nhập mã — đang kết nối."},
                    ClaimCase{R"(,"staffName":"Lan","businessName":"")", "Lan đã nhập mã — đang kết nối."},
                    ClaimCase{R"(,"staffName":"","businessName":"Cửa hàng An")",
                              "Cửa hàng An đã nhập mã — đang kết nối."},
                    ClaimCase{R"(,"staffName":"","businessName":"")", "Nhân viên đã nhập mã — đang kết nối."}));

// The four ways a shown code goes away, each traced by the steps below.
enum class Gone { withdrawn, expired, withdrawnWhileAllowing, allowRefused };

class CodeGone : public SupportCodeFlow, public testing::WithParamInterface<Gone> {};

// Once no code is shown, nothing on screen may still ask the customer to read one out.
TEST_P(CodeGone, TheWindowShowsItsIdleTextsAgain) {
    showCode();
    ASSERT_EQ(title(), QStringLiteral("Đọc mã này cho nhân viên"));
    const Gone how = GetParam();
    if (how != Gone::withdrawn) {
        tickPoll();
        ASSERT_TRUE(http->answer(200, how == Gone::expired ? R"({"status":"expired"})" : R"({"status":"claimed"})"));
    }
    // For withdrawnWhileAllowing the end press comes after the claim but before the allow reply,
    // so the session code that then arrives must start nothing.
    if (how == Gone::withdrawn || how == Gone::withdrawnWhileAllowing) window->endPressed();
    if (how == Gone::withdrawnWhileAllowing) {
        ASSERT_TRUE(http->answer(200, R"({"sessionCode":"123456"})"));
    }
    // A refused allow drops the code locally, as checked in
    // AFailedAllowForgetsTheCodeWithoutWithdrawing.
    if (how == Gone::allowRefused) {
        ASSERT_TRUE(http->answer(409, R"({"error":"Mã đã được dùng."})"));
    }

    EXPECT_TRUE(view().myCode->text().isEmpty());
    EXPECT_EQ(window->session(), nullptr);
    EXPECT_EQ(title(), QStringLiteral("Chưa kết nối"));
    EXPECT_EQ(detail(), QStringLiteral("Nhập mã nhân viên gửi, hoặc bấm “Lấy mã hỗ trợ” rồi đọc mã cho nhân viên."));
    EXPECT_EQ(enabled(), (Enabled{true, true, true, false}));
}

INSTANTIATE_TEST_SUITE_P(Table, CodeGone,
                         testing::Values(Gone::withdrawn, Gone::expired, Gone::withdrawnWhileAllowing,
                                         Gone::allowRefused));

struct EndCase {
    int status;
    const char* body;
};

class CodeEnds : public SupportCodeFlow, public testing::WithParamInterface<EndCase> {};

// An expired, cancelled or declined status, and a 404 with an empty body, all end the code the
// same way, and no poll follows.
TEST_P(CodeEnds, WithTheExpiryLineAndBackToIdle) {
    showCode();
    tickPoll();
    ASSERT_TRUE(http->answer(GetParam().status, std::string(GetParam().body)));
    EXPECT_EQ(logTexts().back(), expiredLine);
    EXPECT_TRUE(view().myCode->text().isEmpty());
    EXPECT_FALSE(window->myCodeInfo());
    EXPECT_EQ(enabled(), (Enabled{true, true, true, false}));
    queue->advance(10s);
    EXPECT_EQ(http->pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CodeEnds,
                         testing::Values(EndCase{200, R"({"status":"expired"})"},
                                         EndCase{200, R"({"status":"cancelled"})"},
                                         EndCase{200, R"({"status":"declined"})"}, EndCase{404, ""}));

// A waiting status, a server error and a non-string status all keep code 7 and its log line, and
// polling goes on.
TEST_F(SupportCodeFlow, WaitingOrUnreadableAnswersKeepPolling) {
    showCode();
    tickPoll();
    ASSERT_TRUE(http->answer(200, R"({"status":"waiting"})"));
    tickPoll();
    ASSERT_TRUE(http->answer(500, "oops"));
    tickPoll();
    ASSERT_TRUE(http->answer(200, R"({"status":1})"));
    EXPECT_EQ(window->myCodeInfo()->id, 7);
    EXPECT_EQ(logTexts().back(), "Đã lấy mã hỗ trợ 482 913. Đọc mã này cho nhân viên đang hỗ trợ anh/chị.");
    tickPoll();
}

TEST_F(SupportCodeFlow, EndPressedWithdrawsTheShownCode) {
    showCode();
    view().endButton->click();
    // The end button posts a cancel with the secret and clears the code at once, without waiting
    // for the reply.
    ASSERT_EQ(pendingUrl(), codeUrl("cancel"));
    EXPECT_EQ(pendingBody()->string("s"), "s3cret");
    EXPECT_TRUE(view().myCode->text().isEmpty());
    EXPECT_EQ(enabled(), (Enabled{true, true, true, false}));
    // After the cancel reply no further poll is sent.
    http->answer(200, "{}");
    queue->advance(10s);
    EXPECT_EQ(http->pending(), 0u);
}

TEST_F(SupportCodeFlow, AnswersForACodeNoLongerShownChangeNothing) {
    // A state answer that arrives after the customer withdrew the code.
    showCode();
    tickPoll();
    window->endPressed();
    // A claim reply for a withdrawn code must not trigger an answer; once the cancel is settled
    // nothing is pending.
    ASSERT_TRUE(http->answer(200, R"({"status":"claimed"})"));  // the poll
    ASSERT_TRUE(http->answer(200, "{}"));                         // the cancel
    EXPECT_EQ(http->pending(), 0u);

    // A state answer for the previous code that arrives after a new one was issued.
    showCode(8, "111 222");
    tickPoll();
    // Drops code 8 locally; with nothing pending at the end, no cancel was posted for it.
    window->stopMyCode(false);
    view().getCodeButton->click();
    // Settles the new code request while the older poll of code 8 is still pending.
    ASSERT_TRUE(http->answerNewest(200, R"({"id":9,"code":"333 444","secret":"s9"})"));
    const auto lines = logTexts();
    ASSERT_TRUE(http->answer(200, R"({"status":"expired"})"));  // the poll of code 8
    // The stale expired status writes no log line and leaves code 9 in place.
    EXPECT_EQ(logTexts(), lines);
    EXPECT_EQ(window->myCodeInfo()->id, 9);
    EXPECT_EQ(view().myCode->text(), QStringLiteral("333 444"));
    EXPECT_EQ(http->pending(), 0u);
}

TEST_F(SupportCodeFlow, AnAllowAnswerAfterTheCustomerWithdrewStartsNothing) {
    showCode();
    tickPoll();
    ASSERT_TRUE(http->answer(200, R"({"status":"claimed"})"));
    window->endPressed();
    ASSERT_EQ(http->pending(), 2u);                                  // the answer, then the cancel
    ASSERT_TRUE(http->answer(200, R"({"sessionCode":"123456"})"));  // too late
    EXPECT_EQ(window->session(), nullptr);
    EXPECT_EQ(enabled(), (Enabled{true, true, true, false}));
}

TEST_F(SupportCodeFlow, OverlappingClaimedAnswersAnswerOnce) {
    showCode();
    tickPoll();
    // Two polls are in flight and both report claimed; only one answer may be posted.
    tickPoll();
    ASSERT_TRUE(http->answer(200, R"({"status":"claimed"})"));
    ASSERT_TRUE(http->answer(200, R"({"status":"claimed"})"));
    ASSERT_EQ(http->pending(), 1u);
    EXPECT_EQ(pendingUrl(), codeUrl("answer"));
}

TEST_F(SupportCodeFlow, AFailedAllowForgetsTheCodeWithoutWithdrawing) {
    showCode();
    tickPoll();
    ASSERT_TRUE(http->answer(200, R"({"status":"claimed"})"));
    // A refused allow is logged and posts no cancel, so nothing is pending afterwards.
    ASSERT_TRUE(http->answer(409, R"({"error":"Mã đã được dùng."})"));
    EXPECT_EQ(logTexts().back(), "[lỗi] Mã đã được dùng.");
    EXPECT_EQ(http->pending(), 0u);
    EXPECT_TRUE(view().myCode->text().isEmpty());
    EXPECT_EQ(enabled(), (Enabled{true, true, true, false}));
}

TEST_F(SupportCodeFlow, ATypedCodeWhileACodeIsShownForgetsItWithoutWithdrawing) {
    showCode();
    // Joining with a typed code drops the shown code without a cancel, since the only pending
    // request is the join, and stops polling.
    typeAndConnect("123456");
    ASSERT_EQ(http->pending(), 1u);
    EXPECT_EQ(pendingUrl(), std::string(testApiBase) + "/api/support/agent/join");
    EXPECT_EQ(pendingBody()->string("sessionCode"), "123456");
    EXPECT_TRUE(view().myCode->text().isEmpty());
    EXPECT_FALSE(window->myCodeInfo());
    queue->advance(10s);
    EXPECT_EQ(http->pending(), 1u);
}

TEST_F(SupportCodeFlow, ACodeArrivingAfterASessionStartedIsNotShown) {
    view().getCodeButton->click();
    typeAndConnect("123456");
    // A code reply that arrives after the join has started is ignored.
    ASSERT_TRUE(http->answer(200, R"({"id":7,"code":"482 913","secret":"s3cret"})"));
    EXPECT_TRUE(view().myCode->text().isEmpty());
    EXPECT_FALSE(window->myCodeInfo());
    EXPECT_EQ(enabled(), (Enabled{false, false, false, true}));
    // Still not once that session has ended.
    window->endPressed();
    // No timer remains after the session ends, so polling never started for the ignored code.
    EXPECT_EQ(queue->activeTimers(), 0u);
}

TEST_F(SupportCodeFlow, WithoutAUsableApiBaseTheDotsStayUntilASessionStarts) {
    // With an invalid API base nothing is posted and the dots stay, with the third control off,
    // until typing a code starts a session and clears them.
    apiBase = "not a url";
    view().getCodeButton->click();
    EXPECT_EQ(http->posted(), 0u);
    EXPECT_EQ(view().myCode->text(), QStringLiteral("· · · · · ·"));
    EXPECT_EQ(enabled(), (Enabled{true, true, false, false}));
    apiBase = testApiBase;
    typeAndConnect("123456");
    EXPECT_TRUE(view().myCode->text().isEmpty());
}

}  // namespace
}  // namespace ondrava::test
