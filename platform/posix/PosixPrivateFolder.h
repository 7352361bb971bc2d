// A folder that only this user can reach, for sockets that carry secrets: the session's runtime folder when
// it is private, else one of our own under the temporary folder. Pure functions of the file system; any
// thread.
#pragma once

#include <optional>
#include <string>

namespace ondrava::PosixPrivateFolder {

// Whether path is a directory itself (not a symbolic link to one), owned by this process's effective user,
// that nobody else may enter, read or write.
bool isPrivate(const std::string& path);

// runtimeDir when it is given and private; otherwise tempDir (or "/tmp" when empty) + "/ondrava-<uid>",
// made private when missing. Absent when neither is private: someone else made the fallback first, or
// gave it to others.
std::optional<std::string> forSockets(const char* runtimeDir, const char* tempDir);

}  // namespace ondrava::PosixPrivateFolder
