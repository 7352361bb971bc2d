/*
 * These tests check PosixPrivateFolder against a table of folder layouts, each built inside a
 * fresh QTemporaryDir. isPrivate must accept only a real directory of this user with mode 0700.
 * forSockets must take the runtime folder when it is private, otherwise an ondrava-<euid> folder
 * under the temporary folder when that is private, and otherwise nothing. A layout this account
 * cannot build is skipped, not failed. The second test crosses every runtime layout with every
 * fallback layout and then checks that null, empty and relative runtime paths fall back to a newly
 * made folder.
 */
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/PosixPrivateFolder.h"

namespace ondrava {
namespace {

// Another local user's id; changing owners needs root, so those rows are skipped without it.
constexpr uid_t otherUser = 65534;

struct Layout {
    const char* name;
    std::function<bool(const std::string& folder)> make;  // false when this account cannot build it
    bool privateFolder;
};

// chmod follows mkdir because the mode given to mkdir is reduced by the umask; under umask 022,
// for example, 0770 would otherwise become 0750.
bool makeDir(const std::string& path, mode_t mode) { return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0; }

const Layout layouts[] = {
    {"ours, 0700", [](const std::string& f) { return makeDir(f, 0700); }, true},
    {"ours, 0755", [](const std::string& f) { return makeDir(f, 0755); }, false},
    {"ours, 0770", [](const std::string& f) { return makeDir(f, 0770); }, false},
    {"ours, 1777", [](const std::string& f) { return makeDir(f, 01777); }, false},
    {"another user's, 0700",
     [](const std::string& f) { return geteuid() == 0 && makeDir(f, 0700) && chown(f.c_str(), otherUser, otherUser) == 0; },
     false},
    {"a symbolic link to a private folder of ours",
     [](const std::string& f) { return makeDir(f + "-target", 0700) && symlink((f + "-target").c_str(), f.c_str()) == 0; },
     false},
    {"a file, 0700",
     [](const std::string& f) {
         // A plain file with mode 0700 and this owner is refused because it is not a directory.
         const int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0700);
         return fd >= 0 && close(fd) == 0;
     },
     false},
};

TEST(PosixPrivateFolder, OnlyADirectoryOfOursThatNobodyElseMayEnterIsPrivate) {
    for (const Layout& layout : layouts) {
        QTemporaryDir base;
        const std::string folder = base.filePath("f").toStdString();
        if (!layout.make(folder)) {
            std::cout << "[skipped] " << layout.name << ": cannot be made by this account\n";
            continue;
        }
        EXPECT_EQ(PosixPrivateFolder::isPrivate(folder), layout.privateFolder) << layout.name;
    }
    EXPECT_FALSE(PosixPrivateFolder::isPrivate("/nonexistent/ondrava"));
}

// The runtime folder is taken when private; otherwise our own folder under the temporary folder, made when
// missing and refused when someone else made it first or opened it.
TEST(PosixPrivateFolder, SocketsGoToTheRuntimeFolderOrOurOwnFallbackOrNowhere) {
    for (const Layout& runtime : layouts) {
        for (const Layout& fallback : layouts) {
            QTemporaryDir base;
            const std::string runtimeDir = base.filePath("run").toStdString();
            const std::string tempDir = base.filePath("tmp").toStdString();
            // The temporary folder is made world-writable and sticky, like a shared temporary
            // folder.
            ASSERT_EQ(mkdir(tempDir.c_str(), 01777), 0);
            const std::string ours = tempDir + "/ondrava-" + std::to_string(geteuid());
            // A pair is skipped when either of its layouts cannot be built.
            if (!runtime.make(runtimeDir) || !fallback.make(ours)) continue;
            const auto chosen = PosixPrivateFolder::forSockets(runtimeDir.c_str(), tempDir.c_str());
            const auto expected = runtime.privateFolder    ? std::optional(runtimeDir)
                                  : fallback.privateFolder ? std::optional(ours)
                                                           : std::nullopt;
            EXPECT_EQ(chosen, expected) << "runtime " << runtime.name << ", fallback " << fallback.name;
        }
    }
    QTemporaryDir base;
    const std::string made = base.path().toStdString() + "/ondrava-" + std::to_string(geteuid());
    // The same base is used for all three paths: the first call creates the folder, and the two
    // after it find it already private and take it.
    for (const char* runtimeDir : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        EXPECT_EQ(PosixPrivateFolder::forSockets(runtimeDir, base.path().toUtf8().constData()), made);
        EXPECT_TRUE(PosixPrivateFolder::isPrivate(made));
    }
}

}  // namespace
}  // namespace ondrava
