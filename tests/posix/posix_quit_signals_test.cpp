/*
 * Tests a facility that turns SIGTERM, SIGINT and SIGHUP into a callback. While one installation
 * is alive, a second install returns null. Each raised signal leads to exactly one callback,
 * observed through test::waitForQt. Destroying the installation puts back whatever SIGHUP
 * disposition was there before.
 */
#include <csignal>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "platform/posix/PosixQuitSignals.h"
#include "support/WaitFor.h"

namespace ondrava {
namespace {

// Creates one QCoreApplication on first use and never deletes it, so both tests share it. argc and
// argv are static because QCoreApplication keeps referring to them for as long as it lives.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "posix_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

TEST(PosixQuitSignals, EachStopSignalBecomesOneCallOnTheMainThread) {
    application();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        int quits = 0;
        // The handle ends with the loop body, which lets the next signal's install succeed again.
        auto installed = PosixQuitSignals::install([&] { ++quits; });
        ASSERT_NE(installed, nullptr);
        EXPECT_EQ(PosixQuitSignals::install([] {}), nullptr);  // one at a time
        ASSERT_EQ(raise(signal), 0);
        EXPECT_TRUE(test::waitForQt([&] { return quits > 0; })) << "signal " << signal;
        EXPECT_EQ(quits, 1);
    }
}

TEST(PosixQuitSignals, ThePreviousHandlerComesBack) {
    application();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    sigaction(SIGHUP, &ignore, &before);
    // The handle is dropped at once, so the check below sees what its destruction restored: the
    // SIG_IGN set just before, not the default action.
    PosixQuitSignals::install([] {}).reset();
    struct sigaction after {};
    sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    // Puts back the disposition the test process had before, so later tests see SIGHUP unchanged.
    sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
}  // namespace ondrava
