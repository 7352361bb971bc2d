/*
 * Checks how the agent identifies its machine: an installation id made once and kept in user
 * settings, the agent version, and the device fields it sends. It also covers the parsers for
 * os-release text, the pretty hostname and kernel release numbers. The id tests point Qt's
 * user-scope native settings into a temporary directory first, so each starts empty and the real
 * settings are never touched.
 */
#include "app/session/Machine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSettings>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <regex>

#include <sys/utsname.h>

#include "agent_core/config/DeviceInfo.h"

namespace ondrava {
namespace {

// SetUp redirects QSettings before any test body runs, so each installationId call here reads and
// writes only the temporary home.
class InstallationId : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.path());
    }
    // Opens settings under the names the id is expected to be stored under, letting the test read
    // the value and the file directly.
    static QSettings settings() { return QSettings(QStringLiteral("Quellin"), QStringLiteral("Ondrava")); }

    QTemporaryDir home_;
};

// The pattern demands a lower-case version-4 UUID: a 4 opens the third group and 8, 9, a or b
// opens the fourth.
TEST_F(InstallationId, IsCreatedOnceAsALowerCaseRandomUuidAndKept) {
    const std::string id = Machine::installationId();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_EQ(Machine::installationId(), id);
    EXPECT_EQ(settings().value("deviceInstallationId").toString().toStdString(), id);
}

// 0600 is owner read and write, with nothing for group or others.
TEST_F(InstallationId, TheSettingsFileIsReadableByTheUserOnly) {
    Machine::installationId();
    struct stat info {};
    ASSERT_EQ(stat(settings().fileName().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A non-empty stored value is returned unchanged even though it is no UUID. An empty one counts as
// missing and is replaced by a fresh 36-character id, which is then kept.
TEST_F(InstallationId, AStoredIdIsUsedAsItIsAndAnEmptyOneIsReplaced) {
    settings().setValue("deviceInstallationId", "kept-from-an-earlier-version");
    EXPECT_EQ(Machine::installationId(), "kept-from-an-earlier-version");

    settings().setValue("deviceInstallationId", "");
    const std::string fresh = Machine::installationId();
    EXPECT_EQ(fresh.size(), 36u);
    EXPECT_EQ(Machine::installationId(), fresh);
}

TEST(MachineIdentity, AgentVersionIsTheProjectVersion) {
    EXPECT_EQ(Machine::agentVersion(), ONDRAVA_EXPECTED_AGENT_VERSION);
}

// Expects exactly nine fields, the linux platform and x86_64. The hostname is compared only for
// computer names of at most 80 characters.
TEST(MachineIdentity, DeviceInfoDescribesThisMachine) {
    const JsonObject info = Machine::deviceInfo();
    EXPECT_EQ(info.string("platform"), "linux");
    EXPECT_EQ(info.string("app"), "support-agent-linux");
    EXPECT_EQ(info.string("agentVersion"), Machine::agentVersion());
    EXPECT_EQ(info.string("architecture"), "x86_64");
    const std::string name = Machine::computerName();
    EXPECT_FALSE(name.empty());
    if (name.size() <= 80) {
        EXPECT_EQ(info.string("hostname"), name);
    }
    // This machine's own os-release, read the way the agent reads it.
    std::optional<std::string> osRelease;
    // Tries the two paths in order and takes the first that opens. osRelease stays empty when
    // neither exists.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file) continue;
        osRelease = std::string(std::istreambuf_iterator<char>(file), {});
        break;
    }
    utsname kernel{};
    ASSERT_EQ(uname(&kernel), 0);
    // The expected name and version come from osDescription itself. This checks that deviceInfo
    // feeds it this machine's file and kernel release, not the parsing.
    const Machine::OsDescription expected = Machine::osDescription(osRelease, kernel.release);
    EXPECT_EQ(info.string("os"), expected.name);
    EXPECT_EQ(info.string("osVersion"), expected.version);
    EXPECT_EQ(info.size(), 9u);
}

// PRETTY_NAME gives the name and VERSION_ID the version, each from its last assignment with quotes
// and escapes removed. An empty or missing name falls back to "Linux " plus the kernel release. A
// missing version falls back to the release's first two numbers, so 6.1.0-18-amd64 gives 6.1. Keys
// must match whole, and lines starting with # are skipped.
TEST(MachineIdentity, TheSystemIsNamedByOsReleaseElseByTheKernel) {
    struct Case {
        const char* what;
        std::optional<std::string> osRelease;
        Machine::OsDescription expected;
    };
    const std::string kernel = "6.1.0-18-amd64";
    const Case cases[] = {
        {"a distribution's file",
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
         "VERSION=\"12 (bookworm)\"\nID=debian\n",
         {"Debian GNU/Linux 12 (bookworm)", "12"}},
        {"single quotes and bare words", "PRETTY_NAME='Fedora Linux 40 (Workstation Edition)'\nVERSION_ID=40\n",
         {"Fedora Linux 40 (Workstation Edition)", "40"}},
        {"escapes inside double quotes", "PRETTY_NAME=\"Ubuntu 22.04.4 LTS \\\"Jammy\\\"\"\nVERSION_ID=\"22.04\"\n",
         {"Ubuntu 22.04.4 LTS \"Jammy\"", "22.04"}},
        {"comments, blank lines and a later assignment",
         "# PRETTY_NAME=old\n\nPRETTY_NAME=\"first\"\r\nPRETTY_NAME=\"Linux Mint 21.3\"\r\nVERSION_ID=\"21.3\"\r\n",
         {"Linux Mint 21.3", "21.3"}},
        {"a rolling release without a version", "PRETTY_NAME=\"Arch Linux\"\nID=arch\nBUILD_ID=rolling\n",
         {"Arch Linux", "6.1"}},
        {"a version without a name", "NAME=Thing\nVERSION_ID=3.19.1\n", {"Linux 6.1.0-18-amd64", "3.19.1"}},
        {"empty values", "PRETTY_NAME=\"\"\nVERSION_ID=\n", {"Linux 6.1.0-18-amd64", "6.1"}},
        {"names that only start alike", "PRETTY_NAMES=x\nVERSION_IDS=y\n", {"Linux 6.1.0-18-amd64", "6.1"}},
        {"an empty file", "", {"Linux 6.1.0-18-amd64", "6.1"}},
        {"no file", std::nullopt, {"Linux 6.1.0-18-amd64", "6.1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Machine::osDescription(c.osRelease, kernel), c.expected) << c.what;

    // The fallback keeps the numbers as they are, not a fixed width: 6.18.44 gives 6.18.
    EXPECT_EQ(Machine::osDescription(std::nullopt, "6.18.44-fc-v2771"),
              (Machine::OsDescription{"Linux 6.18.44-fc-v2771", "6.18"}));
}

// Values follow shell quoting. Double quotes allow backslash escapes, single quotes keep
// backslashes as written, and a bare backslash escapes the next character. The last assignment
// wins, surrounding blanks and CR are dropped, and an empty value gives no name.
TEST(MachineIdentity, PrettyHostnameIsReadLikeTheShellReadsIt) {
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
        {"PRETTY_HOSTNAME=\"Máy của Lan\"\n", "Máy của Lan"},
        {"PRETTY_HOSTNAME='Lan\\'s'\n", "Lan\\'s"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=Lan\\ PC\nDEPLOYMENT=production\n", "Lan PC"},
        {"PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"", "Say \"hi\""},
        {"# PRETTY_HOSTNAME=old\nPRETTY_HOSTNAME=new\n", "new"},
        {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n", "second"},
        {"  PRETTY_HOSTNAME=\"spaced\"  \r\n", "spaced"},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"PRETTY_HOSTNAMES=x\nHOSTNAME=y\n", std::nullopt},
        {"", std::nullopt},
        {"garbage without equals", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Machine::prettyHostname(text), expected) << text;
}

// Takes up to three leading dot-separated numbers, with missing ones as zero. Parsing stops at the
// first other character or after the third number. A number too big for int is clamped to
// 2147483647.
TEST(MachineIdentity, ReleaseVersionTakesTheLeadingNumbers) {
    const std::vector<std::pair<const char*, std::array<int, 3>>> cases{
        {"6.1.0-18-amd64", {6, 1, 0}},
        {"6.18.44-fc-v2771", {6, 18, 44}},
        {"5.15.90.1-microsoft-standard-WSL2", {5, 15, 90}},
        {"5.4", {5, 4, 0}},
        {"4.19-rc3", {4, 19, 0}},
        {"6", {6, 0, 0}},
        {"", {0, 0, 0}},
        {"linux", {0, 0, 0}},
        {"99999999999999.2.3", {2147483647, 2, 3}},
    };
    for (const auto& [release, expected] : cases) EXPECT_EQ(Machine::releaseVersion(release), expected) << release;
}

}  // namespace
}  // namespace ondrava
