// The ondrava binary's own options, answered without a display (as a package's man page and a shell use them).
#include <string>

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace ondrava::test {
namespace {

// An option and the start its standard output must have.
struct OptionCase {
    const char* argument;
    const char* expectedStart;
};

class CommandLineOption : public ::testing::TestWithParam<OptionCase> {};

// Both display variables are removed, so the answer must not need a display; success means exit
// code 0, output starting with the expected text and ending in a newline, and nothing on stderr.
TEST_P(CommandLineOption, IsAnsweredOnStandardOutputWithoutADisplay) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ONDRAVA_APP), {QString::fromUtf8(GetParam().argument)});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const std::string out = process.readAllStandardOutput().toStdString();
    EXPECT_TRUE(out.starts_with(GetParam().expectedStart)) << out;
    EXPECT_TRUE(out.ends_with("\n"));
    EXPECT_EQ(process.readAllStandardError().toStdString(), "");
}

// -h and --help share the usage line; the version line joins the build's ONDRAVA_VERSION to the
// program name.
INSTANTIATE_TEST_SUITE_P(Options, CommandLineOption,
                         ::testing::Values(OptionCase{"--help", "Usage: ondrava [LINK]\n"},
                                           OptionCase{"-h", "Usage: ondrava [LINK]\n"},
                                           OptionCase{"--version", "ondrava " ONDRAVA_VERSION "\n"}));

// Runs in the test's own environment and checks only that help names the API variable, the
// built-in default base and the link scheme.
TEST(CommandLine, HelpNamesTheBuiltInServerAndTheLinkArgument) {
    QProcess process;
    process.start(QStringLiteral(ONDRAVA_APP), {QStringLiteral("--help")});
    ASSERT_TRUE(process.waitForFinished(30000));
    const std::string out = process.readAllStandardOutput().toStdString();
    EXPECT_NE(out.find("SUPPORT_API_BASE"), std::string::npos);
    EXPECT_NE(out.find(ONDRAVA_DEFAULT_API_BASE), std::string::npos);
    EXPECT_NE(out.find("quellin://redeem"), std::string::npos);
}

// DISPLAY is removed and WAYLAND_DISPLAY names a socket expected not to exist, so no X display is
// reachable; the binary must exit 1 with exactly this one line on stderr.
TEST(CommandLine, AWaylandSessionWithoutXwaylandEndsAtOnceAndSaysWhy) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-ondrava-absent"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ONDRAVA_APP), {});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(process.readAllStandardError().toStdString(),
              "[lỗi] Phiên Wayland này không có Xwayland (biến DISPLAY trống); Ondrava cần Xwayland để hiện cửa sổ "
              "của mình.\n");
}

}  // namespace
}  // namespace ondrava::test
