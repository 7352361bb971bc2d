/*
 * Stores and reads the screen cast's restore token under one key, either in the application's
 * default user settings or in a given INI file. save() first learns the store's file name and
 * releases the store. It then makes sure the file exists with owner-only permissions, reopens it,
 * writes or removes the key, syncs, and applies owner-only permissions once more. load() only
 * reads.
 */
#include "platform/portal/PortalRestoreToken.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace ondrava {
namespace {

std::unique_ptr<QSettings> open(const std::string& file) {
    // An empty name selects the organization/application settings store rather than an INI file.
    if (file.empty()) return std::make_unique<QSettings>(QStringLiteral("Quellin"), QStringLiteral("Ondrava"));
    return std::make_unique<QSettings>(QString::fromStdString(file), QSettings::IniFormat);
}

// The file exists, readable and writable by the user only, before anything secret goes into it: rewrites
// keep the permissions of the file they replace.
void makePrivate(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    // O_CREAT without O_TRUNC creates a missing file and leaves existing content alone. The mode
    // 0600 applies only on creation, so fchmod tightens a file that already existed.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

}  // namespace

PortalRestoreToken::PortalRestoreToken(std::string settingsFile) : settingsFile_(std::move(settingsFile)) {}

std::optional<std::string> PortalRestoreToken::load() const {
    const auto settings = open(settingsFile_);
    const QString stored = settings->value(QLatin1String(key)).toString();
    // An empty stored value counts as no token.
    if (stored.isEmpty()) return std::nullopt;
    return stored.toStdString();
}

void PortalRestoreToken::save(const std::string& token) {
    auto settings = open(settingsFile_);
    const QString path = settings->fileName();
    settings.reset();
    makePrivate(path);
    settings = open(settingsFile_);
    if (token.empty()) {
        settings->remove(QLatin1String(key));
    } else {
        settings->setValue(QLatin1String(key), QString::fromStdString(token));
    }
    settings->sync();
    // Set again after sync, so the file ends owner-only whatever the rewrite did.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace ondrava
