#include "app/session/Machine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSettings>
#include <QTemporaryDir>
#include <regex>

#include "agent_core/config/DeviceInfo.h"

namespace ondrava {
namespace {

class InstallationId : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.path());
    }
    static QSettings settings() { return QSettings(QStringLiteral("Quellin"), QStringLiteral("Ondrava")); }

    QTemporaryDir home_;
};

TEST_F(InstallationId, IsCreatedOnceAsALowerCaseRandomUuidAndKept) {
    const std::string id = Machine::installationId();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_EQ(Machine::installationId(), id);
    EXPECT_EQ(settings().value("deviceInstallationId").toString().toStdString(), id);
}

TEST_F(InstallationId, TheSettingsFileIsReadableByTheUserOnly) {
    Machine::installationId();
    struct stat info {};
    ASSERT_EQ(stat(settings().fileName().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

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

TEST(MachineIdentity, DeviceInfoDescribesThisMachine) {
    const JsonObject info = Machine::deviceInfo();
    EXPECT_EQ(info.string("platform"), "mac");
    EXPECT_EQ(info.string("app"), "support-agent-mac");
    EXPECT_EQ(info.string("agentVersion"), Machine::agentVersion());
    EXPECT_EQ(info.string("architecture"), "x86_64");
    const std::string name = Machine::computerName();
    EXPECT_FALSE(name.empty());
    if (name.size() <= 80) {
        EXPECT_EQ(info.string("hostname"), name);
    }
    const auto os = info.string("osVersion");
    ASSERT_TRUE(os);
    EXPECT_TRUE(std::regex_match(*os, std::regex(R"(\d+\.\d+(\.[1-9]\d*)?)"))) << *os;
    EXPECT_EQ(info.string("os"), "macOS " + *os);
}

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
