#include "platform/posix/PosixPrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ondrava::PosixPrivateFolder {

bool isPrivate(const std::string& path) {
    struct stat info {};
    if (path.empty() || lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::optional<std::string> forSockets(const char* runtimeDir, const char* tempDir) {
    if (runtimeDir && runtimeDir[0] == '/' && isPrivate(runtimeDir)) return std::string(runtimeDir);
    const std::string base = tempDir && tempDir[0] == '/' ? std::string(tempDir) : std::string("/tmp");
    const std::string folder = base + "/ondrava-" + std::to_string(geteuid());
    // An existing folder is checked, never adjusted: if it is not ours as it stands, someone else may
    // already be inside it.
    mkdir(folder.c_str(), S_IRWXU);
    if (!isPrivate(folder)) return std::nullopt;
    return folder;
}

}  // namespace ondrava::PosixPrivateFolder
