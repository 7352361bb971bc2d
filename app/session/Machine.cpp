/*
 * Gathers what describes this installation: the build's version and architecture, a persistent
 * installation id kept in Qt settings, and the operating system and computer name read from small
 * files under /etc. The file helpers feed assignedValue, which parses environment-style text line
 * by line and unquotes values the way a shell does. When those files are absent or lack a key,
 * osDescription falls back to the kernel release and computerName to the network host name.
 */
#include "app/session/Machine.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <algorithm>

#include <QFile>
#include <QSettings>
#include <QUuid>

#include "agent_core/config/DeviceInfo.h"

namespace ondrava::Machine {
namespace {

constexpr std::string_view builtVersion = ONDRAVA_AGENT_VERSION;
const char* const installationIdKey = "deviceInstallationId";
// /etc/machine-info and os-release are a few lines; anything longer is not worth reading.
constexpr std::size_t smallFileLimit = 64 * 1024;

#if defined(__x86_64__)
constexpr const char* builtArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr const char* builtArchitecture = "arm64";
#else
constexpr const char* builtArchitecture = "unknown";
#endif

// Strips spaces, tabs and carriage returns at both ends; text that is all blanks gives an empty
// view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// One shell-style value: single quotes are literal, double quotes and bare text take backslash escapes.
std::string unquote(std::string_view value) {
    // Inside single quotes the text is returned untouched, backslashes included.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash keeps the next character literally, so a\"b gives a"b, while a backslash at
        // the very end is kept as it is.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

std::string networkHostName() {
    // The extra byte and the terminator written below keep the name ended even when gethostname
    // truncates it without one.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name) != 0) return {};
    name[HOST_NAME_MAX] = '\0';
    return name;
}

std::string kernelRelease() {
    utsname info{};
    if (uname(&info) != 0) return {};
    return info.release;
}

// A small system file read whole, or absent when it cannot be read.
std::optional<std::string> readSmallFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // Reads at most smallFileLimit bytes; a longer file comes back cut at that size rather than
    // refused.
    std::string text(smallFileLimit, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount is the number of bytes actually read, so a short file shrinks the buffer to its real
    // length.
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

// The last non-empty assignment of key in an environment-style file, read as the shell reads it.
std::optional<std::string> assignedValue(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // The last line needs no trailing newline: npos empties the text and ends the loop after
        // it.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find('=');
        // Only an exact key match after trimming counts, so a line setting PRETTY_NAME_X is
        // skipped when the key is PRETTY_NAME.
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
        found = unquote(trim(line.substr(eq + 1)));  // a later assignment wins, as in a shell
    }
    // An empty final value such as KEY="" counts as unset, even when an earlier line gave the key
    // a value.
    if (found && found->empty()) return std::nullopt;
    return found;
}

}  // namespace

std::string architecture() { return builtArchitecture; }

// builtVersion comes from the ONDRAVA_AGENT_VERSION macro; an empty one is reported as mac-dev.
std::string agentVersion() { return builtVersion.empty() ? "mac-dev" : std::string(builtVersion); }

// Returns the stored id when there is one. Otherwise it creates a new one, stores and syncs it,
// and narrows the settings file to owner read and write.
std::string installationId() {
    QSettings settings(QStringLiteral("Quellin"), QStringLiteral("Ondrava"));
    const QString stored = settings.value(QLatin1String(installationIdKey)).toString();
    if (!stored.isEmpty()) return stored.toStdString();

    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    settings.setValue(QLatin1String(installationIdKey), created);
    settings.sync();
    // This comes after sync, so the file has been written before its mode is narrowed.
    QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return created.toStdString();
}

JsonObject deviceInfo() {
    // The system's own file first, the vendor's copy where the system has none.
    std::optional<std::string> osRelease = readSmallFile("/etc/os-release");
    if (!osRelease) osRelease = readSmallFile("/usr/lib/os-release");
    OsDescription os = osDescription(osRelease, kernelRelease());
    return ondrava::deviceInfo(
        {std::move(os.name), std::move(os.version), builtArchitecture, computerName(), agentVersion()});
}

std::string computerName() {
    if (const auto text = readSmallFile("/etc/machine-info")) {
        if (auto pretty = prettyHostname(*text)) return *pretty;
    }
    return networkHostName();
}

std::optional<std::string> prettyHostname(std::string_view machineInfo) {
    return assignedValue(machineInfo, "PRETTY_HOSTNAME");
}

OsDescription osDescription(const std::optional<std::string>& osRelease, std::string_view kernelRelease) {
    const std::string_view text = osRelease ? std::string_view(*osRelease) : std::string_view{};
    OsDescription os;
    if (auto pretty = assignedValue(text, "PRETTY_NAME")) {
        os.name = std::move(*pretty);
    } else {
        os.name = "Linux " + std::string(kernelRelease);
    }
    if (auto version = assignedValue(text, "VERSION_ID")) {
        os.version = std::move(*version);
    } else {
        // With no os-release text and kernel 6.1.0-18-amd64, the name becomes "Linux
        // 6.1.0-18-amd64" and the version "6.1".
        const std::array<int, 3> kernel = releaseVersion(kernelRelease);
        os.version = std::to_string(kernel[0]) + "." + std::to_string(kernel[1]);
    }
    return os;
}

// Reads up to three dot-separated runs of digits from the start and stops at the first other
// character. So 6.1.0-18 gives 6, 1, 0 and 5.15-rc2 gives 5, 15, 0.
std::array<int, 3> releaseVersion(std::string_view release) {
    std::array<int, 3> parts{0, 0, 0};
    std::size_t i = 0;
    for (std::size_t part = 0; part < parts.size(); ++part) {
        const std::size_t start = i;
        long value = 0;
        while (i < release.size() && release[i] >= '0' && release[i] <= '9') {
            // The value is clamped to INT_MAX at each digit, so a very long run of digits cannot
            // overflow.
            value = std::min<long>(value * 10 + (release[i] - '0'), INT_MAX);
            ++i;
        }
        // A place with no digits, as in a leading "v" or after "6.", leaves this part and all
        // later parts at 0.
        if (i == start) break;
        parts[part] = static_cast<int>(value);
        if (i >= release.size() || release[i] != '.') break;
        ++i;
    }
    return parts;
}

}  // namespace ondrava::Machine
