// Where tests leave screenshots for people to look at. Test thread only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QImage>
#include <QString>

#include <unistd.h>

namespace ondrava::test {

// ${ONDRAVA_ARTIFACTS}, or artifacts/ in the build directory that holds this test binary.
inline std::filesystem::path artifactsDir() {
    std::filesystem::path dir;
    if (const char* env = std::getenv("ONDRAVA_ARTIFACTS"); env && *env) {
        dir = env;
    } else {
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        const std::filesystem::path binary(std::string(exe, n > 0 ? static_cast<std::size_t>(n) : 0));
        dir = binary.parent_path().parent_path().parent_path() / "artifacts";
    }
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

inline bool saveArtifact(const QImage& image, const std::string& name) {
    return image.save(QString::fromStdString((artifactsDir() / name).string()), "PNG");
}

}  // namespace ondrava::test
