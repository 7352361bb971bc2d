/*
 * Checks that one process can own a local socket while later launches hand it an optional link, or
 * no link to ask for the window to be shown, and that the owner's callback gets each of them in
 * order. The fixture runs every handover on a worker thread while the test thread pumps Qt events
 * through waitForQt, so the listening instance, served by this thread's event loop, can answer
 * while the handover blocks. Requests collects what the callback received. The last case checks
 * that socketPath gives one socket name per display.
 */
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/ui/SingleInstance.h"
#include "support/WaitFor.h"
#include "ui/OffscreenApplication.h"

namespace ondrava {
namespace {

class SingleInstanceTest : public testing::Test {
protected:
    // Creates the shared offscreen application before any Qt socket is made.
    SingleInstanceTest() { test::offscreenApplication(); }

    // Hands over from another thread, as a second process would, while this one serves.
    bool handOver(const std::optional<std::string>& link) {
        // Any outcome other than noInstance counts as reached, so a tooLong handover also returns
        // true here.
        return handOverFor(link) != SingleInstance::HandOver::noInstance;
    }
    SingleInstance::HandOver handOverFor(const std::optional<std::string>& link) {
        // The link is captured by value because the worker thread reads it after this call has
        // started waiting.
        auto done = std::async(std::launch::async, [this, link] { return SingleInstance::handOver(path, link); });
        // Polls the future without blocking while Qt events run. EXPECT rather than ASSERT lets
        // get() still run, and get() then blocks if the wait timed out.
        EXPECT_TRUE(test::waitForQt([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return done.get();
    }
    std::unique_ptr<SingleInstance> listen() {
        // The callback appends each received link, nullopt included, so a test can compare the
        // exact order of arrival.
        return SingleInstance::listen(path, [this](std::optional<std::string> link) { requests.push_back(link); });
    }

    // Each case gets its own temporary folder, so the socket path is unique and is removed with
    // the folder.
    QTemporaryDir dir;
    QString path = dir.filePath("ondrava-test.socket");
    std::vector<std::optional<std::string>> requests;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsLinkOrAsksToShowTheWindow) {
    // With no listener the handover reports noInstance, which handOver turns into false.
    EXPECT_FALSE(handOver("quellin://redeem?x=1"));  // nobody listens yet
    auto first = listen();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(handOver("quellin://redeem?origin=a&token=b"));
    EXPECT_TRUE(handOver(std::nullopt));
    // The callback runs on the event loop, possibly after the handover has already returned, so
    // the test waits for both entries before reading them.
    ASSERT_TRUE(test::waitForQt([&] { return requests.size() == 2; }));
    EXPECT_EQ(requests[0], std::optional<std::string>("quellin://redeem?origin=a&token=b"));
    EXPECT_EQ(requests[1], std::nullopt);
}

TEST_F(SingleInstanceTest, ASocketLeftBehindIsTakenOver) {
    {
        // Leaves a plain file at the socket path, as a crashed instance might; listen must replace
        // it rather than fail.
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    auto instance = listen();
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(handOver(std::nullopt));
    EXPECT_TRUE(test::waitForQt([&] { return requests.size() == 1; }));
}

TEST_F(SingleInstanceTest, ALinkTooLongToHandOverReachesTheInstanceAsAnInvalidOne) {
    auto first = listen();
    ASSERT_NE(first, nullptr);
    // The prefix is 23 characters, so fits is maxMessage - 7 long and overlong is maxMessage + 23.
    const std::string fits = "quellin://redeem?token=" + std::string(SingleInstance::maxMessage - 30, 'a');
    const std::string overlong = "quellin://redeem?token=" + std::string(SingleInstance::maxMessage, 'a');
    EXPECT_EQ(handOverFor(fits), SingleInstance::HandOver::delivered);
    EXPECT_EQ(handOverFor(overlong), SingleInstance::HandOver::tooLong);
    ASSERT_TRUE(test::waitForQt([&] { return requests.size() == 2; }));
    EXPECT_EQ(requests[0], std::optional<std::string>(fits));
    // The refused link still arrives as an empty string rather than nullopt, so the instance
    // reports a bad link instead of only raising its window.
    EXPECT_EQ(requests[1], std::optional<std::string>(""));  // refused by whoever opens it
}

// A peer other than a later launch: an over-long link is refused where the customer sees it, anything else
// unknown is dropped.
TEST_F(SingleInstanceTest, OverlongOrUnknownMessagesAreDropped) {
    auto instance = listen();
    ASSERT_NE(instance, nullptr);
    // Acts as a foreign peer writing raw protocol lines: an "open" line longer than maxMessage,
    // and the unknown word "raise".
    auto sent = std::async(std::launch::async, [this] {
        for (const QByteArray& message :
             {QByteArray("open ") + QByteArray(SingleInstance::maxMessage + 10, 'a') + '\n', QByteArray("raise\n")}) {
            QLocalSocket socket;
            socket.connectToServer(path);
            // Returns false instead of asserting, because gtest assertions belong on the test
            // thread; the result is checked after the future resolves.
            if (!socket.waitForConnected(2000)) return false;
            socket.write(message);
            socket.waitForBytesWritten(2000);
            // Waits for the instance to close the connection, so each message is handled before
            // the next connection opens.
            socket.waitForDisconnected(2000);
        }
        return true;
    });
    ASSERT_TRUE(test::waitForQt([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(sent.get());
    // The final handover sends nullopt, so its entry marks that the raw messages were already
    // handled; only the over-long open leaves an entry, the empty string.
    EXPECT_TRUE(handOver(std::nullopt));
    ASSERT_TRUE(test::waitForQt([&] { return !requests.empty(); }));
    EXPECT_EQ(requests, (std::vector<std::optional<std::string>>{std::string(), std::nullopt}));
}

TEST(SingleInstancePath, OnePerDisplayInTheGivenFolder) {
    test::offscreenApplication();
    // A ":0" display gives "ondrava-_0.socket", so the colon is replaced with an underscore and a
    // folder traversal such as "../x" cannot leave the folder.
    const QString a = SingleInstance::socketPath("/run/user/5", ":0");
    const QString b = SingleInstance::socketPath("/run/user/5", ":1.0");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, "/run/user/5/ondrava-_0.socket");
    EXPECT_FALSE(SingleInstance::socketPath("/run/user/5", "../x").contains("../"));

    // Every name of one display is one instance; other displays and hosts are others.
    const std::vector<std::pair<const char*, const char*>> same{
        {":0", ":0.0"}, {":0", ":0.1"}, {":0", "unix:0"}, {":0", "unix:0.0"}, {"host:1", "host:1.0"}, {"", ""}};
    // The screen number and a "unix" prefix are ignored, so ":0", ":0.1" and "unix:0.0" share a
    // socket.
    for (const auto& [left, right] : same) {
        EXPECT_EQ(SingleInstance::socketPath("/f", left), SingleInstance::socketPath("/f", right)) << left << " " << right;
    }
    const std::vector<std::pair<const char*, const char*>> different{
        {":0", ":1"}, {":0", ":10"}, {":0", "host:0"}, {"host:0", "other:0"}, {":1.0", ":10"}};
    // The host and the display number still count, and ":1.0" must not collide with ":10", so
    // dropping the screen part cannot merge the digits.
    for (const auto& [left, right] : different) {
        EXPECT_NE(SingleInstance::socketPath("/f", left), SingleInstance::socketPath("/f", right)) << left << " " << right;
    }
}

}  // namespace
}  // namespace ondrava
