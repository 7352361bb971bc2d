// The input calls as they reach a portal on the bus: each method with the types the portal declares, in the
// order sent, to the session attached, and none once dropped (but for those that let go) or detached.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalSessionInput.h"
#include "portal/FakePortalBus.h"
#include "support/WaitFor.h"

namespace ondrava {
namespace {

using test::FakePortalBus;
using test::waitForQt;

// "Method value value …" of every input call the stand-in saw after the first `from`, and the sessions named.
std::vector<std::string> inputCalls(qsizetype from, QStringList* sessions = nullptr) {
    // Each recorded call is a JSON object carrying "call", "values" and "session". Only
    // RemoteDesktop.Notify* calls are kept, with the interface prefix removed.
    std::vector<std::string> out;
    const QStringList all = FakePortalBus::shared().calls();
    for (qsizetype i = from; i < all.size(); ++i) {
        const QJsonObject call = QJsonDocument::fromJson(all[i].toUtf8()).object();
        const QString name = call.value(QStringLiteral("call")).toString();
        if (!name.startsWith(QStringLiteral("RemoteDesktop.Notify"))) continue;
        QString line = name.mid(QStringLiteral("RemoteDesktop.").size());
        // Values are printed with up to 12 significant digits, so 12.5 appears as "12.5" and whole
        // numbers have no decimal point.
        for (const auto v : call.value(QStringLiteral("values")).toArray()) line += ' ' + QString::number(v.toDouble(), 'g', 12);
        out.push_back(line.toStdString());
        if (sessions) *sessions << call.value(QStringLiteral("session")).toString();
    }
    return out;
}

TEST(PortalSessionInputTest, CallsReachTheAttachedSessionInOrderWithThePortalsTypes) {
    FakePortalBus::shared().setStartAnswer(QStringLiteral("share"));
    PortalSession session(FakePortalBus::shared().connection(), PortalSessionKind::RemoteDesktop);
    std::optional<std::optional<PortalError>> opened;
    session.open([&](std::optional<PortalError> e) { opened = e; });
    ASSERT_TRUE(waitForQt([&] { return opened.has_value(); }));
    ASSERT_FALSE(opened->has_value());

    // Stream 44 has no position, so it is dropped. The other two keep their node and their
    // rectangle.
    const auto streams = PortalSessionInput::placed({{42, 0, 0, 640, 480}, {43, 640, 0, 320, 240}, {44, {}, {}, 5, 5}});
    ASSERT_EQ(streams, (std::vector<PortalStream>{{42, {0, 0, 640, 480}}, {43, {640, 0, 320, 240}}}))
        << "a stream without a place takes no pointer";

    PortalSessionInput input;
    EXPECT_EQ(input.session(), 0u);
    const qsizetype before = FakePortalBus::shared().calls().size();
    // This is sent while nothing is attached, and it never reaches the bus.
    input.send(PortalCall::KeyboardKeysym{'x', true});
    const auto alive = std::make_shared<int>(0);
    // The session counts as ended once every owner of `alive` has let go, as the block further
    // down shows with `ended`.
    input.attach(FakePortalBus::shared().connection(), session.handle(), streams, alive);
    const auto first = input.session();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(input.streams(), streams);
    input.send(PortalCall::PointerMotionAbsolute{43, 12.5, 7});
    input.send(PortalCall::PointerMotion{0, -1.5});
    input.send(PortalCall::PointerButton{0x110, true});
    input.send(PortalCall::PointerButton{0x110, false});
    input.send(PortalCall::PointerAxisDiscrete{0, -3});
    input.send(PortalCall::KeyboardKeysym{0x1001EBF, true});
    input.send(PortalCall::KeyboardKeysym{0x1001EBF, false});
    // The seven calls are counted as unanswered right after sending, because they go out one at a
    // time.
    EXPECT_EQ(input.unanswered(), 7u) << "one call out at a time";
    ASSERT_TRUE(waitForQt([&] { return input.unanswered() == 0; }));
    input.send(PortalCall::KeyboardKeysym{'w', true});
    input.send(PortalCall::KeyboardKeysym{'v', true});
    input.send(PortalCall::KeyboardKeysym{'u', false});
    // Before this call, 'w' is already out and 'v' and 'u' are queued. Dropping keeps the release
    // 'u' and discards the press 'v', which is why 119 and 117 appear in the expected list but 118
    // does not.
    input.dropQueued();
    EXPECT_EQ(input.unanswered(), 2u) << "the call out already is answered all the same, and a let-go still goes";
    ASSERT_TRUE(waitForQt([&] { return input.unanswered() == 0; }));
    input.detach();
    EXPECT_EQ(input.session(), 0u);
    // This is sent after detaching, and it is lost.
    input.send(PortalCall::KeyboardKeysym{'y', true});
    input.attach(FakePortalBus::shared().connection(), session.handle(), streams, alive);
    EXPECT_NE(input.session(), first) << "a new session is told apart from the last";
    input.send(PortalCall::KeyboardKeysym{'z', true});
    ASSERT_TRUE(waitForQt([&] { return input.unanswered() == 0; }));
    {
        const auto ended = std::make_shared<int>(0);
        // `ended` is destroyed at the end of this block, which ends the attached session at once.
        input.attach(FakePortalBus::shared().connection(), session.handle(), streams, ended);
    }
    EXPECT_EQ(input.session(), 0u) << "the session's holder has let go";
    // The session has ended, so 'q' never reaches the bus.
    input.send(PortalCall::KeyboardKeysym{'q', true});


    // 272 is 0x110 in decimal, and 16785087 is 0x1001EBF; the 1 and 0 after them stand for true
    // and false.
    const std::vector<std::string> expected = {
        "NotifyPointerMotionAbsolute 43 12.5 7", "NotifyPointerMotion 0 -1.5",  "NotifyPointerButton 272 1",     "NotifyPointerButton 272 0",
        "NotifyPointerAxisDiscrete 0 -3",        "NotifyKeyboardKeysym 16785087 1", "NotifyKeyboardKeysym 16785087 0",
        "NotifyKeyboardKeysym 119 1",            "NotifyKeyboardKeysym 117 0",     "NotifyKeyboardKeysym 122 1",
    };
    EXPECT_TRUE(waitForQt([&] { return inputCalls(before).size() >= expected.size(); }));
    QStringList sessions;
    EXPECT_EQ(inputCalls(before, &sessions), expected);
    // Every call that arrived went to the one session handle opened above.
    for (const auto& s : sessions) EXPECT_EQ(s, session.handle());

    // A flood waits in a bounded queue, where releases outlast presses.
    input.attach(FakePortalBus::shared().connection(), session.handle(), streams, alive);
    for (std::size_t i = 0; i < 3 * PortalSessionInput::maxQueued; ++i) {
        input.send(PortalCall::KeyboardKeysym{'f', true});
        input.send(PortalCall::KeyboardKeysym{'f', false});
    }
    // With maxQueued = N, 6N calls are sent and 2N + 1 stay unanswered.
    EXPECT_EQ(input.unanswered(), 2 * PortalSessionInput::maxQueued + 1);
    input.detach();
}

}  // namespace
}  // namespace ondrava
