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
// /etc/machine-info is a few lines; anything longer is not worth reading.
constexpr std::size_t machineInfoLimit = 64 * 1024;

#if defined(__x86_64__)
constexpr const char* builtArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr const char* builtArchitecture = "arm64";
#else
constexpr const char* builtArchitecture = "unknown";
#endif

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// One shell-style value: single quotes are literal, double quotes and bare text take backslash escapes.
std::string unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

std::string networkHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name) != 0) return {};
    name[HOST_NAME_MAX] = '\0';
    return name;
}

std::array<int, 3> runningOsVersion() {
    utsname info{};
    if (uname(&info) != 0) return {0, 0, 0};
    return releaseVersion(info.release);
}

}  // namespace

std::string architecture() { return builtArchitecture; }

std::string agentVersion() { return builtVersion.empty() ? "mac-dev" : std::string(builtVersion); }

std::string installationId() {
    QSettings settings(QStringLiteral("Quellin"), QStringLiteral("Ondrava"));
    const QString stored = settings.value(QLatin1String(installationIdKey)).toString();
    if (!stored.isEmpty()) return stored.toStdString();

    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    settings.setValue(QLatin1String(installationIdKey), created);
    settings.sync();
    QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return created.toStdString();
}

JsonObject deviceInfo() {
    const std::array<int, 3> os = runningOsVersion();
    return macDeviceInfo({os[0], os[1], os[2]}, builtArchitecture, computerName(), agentVersion());
}

std::string computerName() {
    std::ifstream file("/etc/machine-info", std::ios::binary);
    if (file) {
        std::string text(machineInfoLimit, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
        if (auto pretty = prettyHostname(text)) return *pretty;
    }
    return networkHostName();
}

std::optional<std::string> prettyHostname(std::string_view machineInfo) {
    std::optional<std::string> found;
    while (!machineInfo.empty()) {
        const auto end = machineInfo.find('\n');
        const std::string_view line = trim(machineInfo.substr(0, end));
        machineInfo = end == std::string_view::npos ? std::string_view{} : machineInfo.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "PRETTY_HOSTNAME") continue;
        found = unquote(trim(line.substr(eq + 1)));  // a later assignment wins, as in a shell
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

std::array<int, 3> releaseVersion(std::string_view release) {
    std::array<int, 3> parts{0, 0, 0};
    std::size_t i = 0;
    for (std::size_t part = 0; part < parts.size(); ++part) {
        const std::size_t start = i;
        long value = 0;
        while (i < release.size() && release[i] >= '0' && release[i] <= '9') {
            value = std::min<long>(value * 10 + (release[i] - '0'), INT_MAX);
            ++i;
        }
        if (i == start) break;
        parts[part] = static_cast<int>(value);
        if (i >= release.size() || release[i] != '.') break;
        ++i;
    }
    return parts;
}

}  // namespace ondrava::Machine
