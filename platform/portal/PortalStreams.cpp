/*
 * Turns the D-Bus results of a portal's Start reply into a PortalStart. readStreams walks the
 * a(ua{sv}) array, taking each structure's node id and passing its "position" and "size"
 * properties through readPair. readPortalStart then adds the restore token and the device mask. A
 * malformed element or property is skipped or left unset, never reported, so the caller only sees
 * which optional fields are filled.
 */
#include "platform/portal/PortalStreams.h"

#include <QDBusArgument>
#include <QDBusMetaType>

namespace ondrava {
namespace {

// An (ii) pair, as the portal gives a position or a size.
std::optional<std::pair<std::int64_t, std::int64_t>> readPair(const QVariant& value) {
    // A missing key gives an invalid QVariant, which fails this check, so an absent property and a
    // malformed one both come back as nullopt.
    if (!value.canConvert<QDBusArgument>()) return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::StructureType) return std::nullopt;
    int first = 0;
    int second = 0;
    argument.beginStructure();
    // The portal sends 32-bit ints; they are widened to int64 for PortalStreamInfo.
    argument >> first >> second;
    argument.endStructure();
    return std::pair<std::int64_t, std::int64_t>{first, second};
}

std::vector<PortalStreamInfo> readStreams(const QVariant& value) {
    std::vector<PortalStreamInfo> streams;
    if (!value.canConvert<QDBusArgument>()) return streams;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType) return streams;
    argument.beginArray();
    while (!argument.atEnd()) {
        // Any element that is not a structure ends the walk, and the streams read before it are
        // kept.
        if (argument.currentType() != QDBusArgument::StructureType) break;
        uint node = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> node >> properties;
        argument.endStructure();
        PortalStreamInfo info;
        info.node = node;
        // The position and size are read independently: a stream with a size but no position keeps
        // x and y unset and still gets its width and height.
        if (const auto position = readPair(properties.value(QStringLiteral("position")))) {
            info.x = position->first;
            info.y = position->second;
        }
        if (const auto size = readPair(properties.value(QStringLiteral("size")))) {
            info.width = size->first;
            info.height = size->second;
        }
        streams.push_back(info);
    }
    argument.endArray();
    return streams;
}

}  // namespace

PortalStart readPortalStart(const QVariantMap& results) {
    PortalStart start;
    start.streams = readStreams(results.value(QStringLiteral("streams")));
    const QVariant token = results.value(QStringLiteral("restore_token"));
    // An empty token is treated like a missing one, so restoreToken stays nullopt rather than
    // holding "".
    if (token.typeId() == QMetaType::QString && !token.toString().isEmpty()) {
        start.restoreToken = token.toString().toStdString();
    }
    const QVariant devices = results.value(QStringLiteral("devices"));
    // When "devices" is absent, the mask stays 0; toUInt also yields 0 for a value it cannot
    // convert.
    if (devices.isValid()) start.devices = devices.toUInt();
    return start;
}

}  // namespace ondrava
