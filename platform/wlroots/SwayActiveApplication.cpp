#include "platform/wlroots/SwayActiveApplication.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

namespace ondrava {
namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof magic + 2 * sizeof(std::uint32_t);
constexpr std::uint32_t subscribe = 2;
constexpr std::uint32_t getTree = 4;
constexpr std::uint32_t windowEvent = 0x80000003;
// A window event is a few kilobytes; anything far larger is not sway speaking.
constexpr std::uint32_t largestMessage = 16 * 1024 * 1024;

}  // namespace

SwayActiveApplication::SwayActiveApplication(std::shared_ptr<const ActiveApplication> toolkit, std::string socketPath)
    : toolkit_(std::move(toolkit)), socket_(new QLocalSocket(this)) {
    // Focus that moves from now on comes as events; where it is now, from the tree asked for right after.
    QObject::connect(socket_, &QLocalSocket::connected, this, [this] {
        socket_->write(subscribeMessage());
        socket_->write(message(getTree, {}));
    });
    QObject::connect(socket_, &QLocalSocket::readyRead, this, [this] { readEvents(); });
    // Without sway's word the toolkit's answer stands again.
    QObject::connect(socket_, &QLocalSocket::disconnected, this, [this] { ours_.reset(); });
    socket_->connectToServer(QString::fromStdString(socketPath));
}

SwayActiveApplication::~SwayActiveApplication() = default;

bool SwayActiveApplication::isActive() const { return ours_ ? *ours_ : toolkit_->isActive(); }

QByteArray SwayActiveApplication::message(std::uint32_t type, const QByteArray& payload) {
    QByteArray bytes(magic, sizeof magic);
    const auto length = static_cast<std::uint32_t>(payload.size());
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    bytes.append(payload);
    return bytes;
}

QByteArray SwayActiveApplication::subscribeMessage() { return message(subscribe, R"(["window"])"); }

std::optional<bool> SwayActiveApplication::focusedInTree(const QByteArray& treeJson, qint64 pid) {
    const QJsonDocument document = QJsonDocument::fromJson(treeJson);
    if (!document.isObject()) return std::nullopt;
    // Depth-first without recursion: a tree from outside is as deep as it likes.
    std::vector<QJsonObject> pending{document.object()};
    while (!pending.empty()) {
        const QJsonObject node = pending.back();
        pending.pop_back();
        if (node.value("focused").toBool(false)) {
            const QJsonValue owner = node.value("pid");
            // A workspace or an output has the focus: no window of anyone's has the keyboard.
            return owner.isDouble() && static_cast<qint64>(owner.toDouble()) == pid;
        }
        for (const char* children : {"nodes", "floating_nodes"}) {
            for (const QJsonValue child : node.value(children).toArray()) pending.push_back(child.toObject());
        }
    }
    return std::nullopt;
}

std::optional<bool> SwayActiveApplication::focusedProcess(const QByteArray& eventJson, qint64 pid) {
    const QJsonObject event = QJsonDocument::fromJson(eventJson).object();
    if (event.value("change").toString() != QStringLiteral("focus")) return std::nullopt;
    const QJsonValue owner = event.value("container").toObject().value("pid");
    if (!owner.isDouble()) return std::nullopt;
    return static_cast<qint64>(owner.toDouble()) == pid;
}

void SwayActiveApplication::readEvents() {
    incoming_.append(socket_->readAll());
    while (incoming_.size() >= static_cast<qsizetype>(headerSize)) {
        std::uint32_t length = 0;
        std::uint32_t type = 0;
        std::memcpy(&length, incoming_.constData() + sizeof magic, sizeof length);
        std::memcpy(&type, incoming_.constData() + sizeof magic + sizeof length, sizeof type);
        if (std::memcmp(incoming_.constData(), magic, sizeof magic) != 0 || length > largestMessage) {
            socket_->abort();
            incoming_.clear();
            ours_.reset();
            return;
        }
        if (incoming_.size() < static_cast<qsizetype>(headerSize + length)) return;
        const QByteArray payload = incoming_.mid(static_cast<qsizetype>(headerSize), static_cast<qsizetype>(length));
        incoming_.remove(0, static_cast<qsizetype>(headerSize + length));
        const qint64 pid = QCoreApplication::applicationPid();
        if (type == getTree) {
            if (const auto ours = focusedInTree(payload, pid)) ours_ = *ours;
        } else if (type == windowEvent) {
            if (const auto ours = focusedProcess(payload, pid)) ours_ = *ours;
        }
    }
}

}  // namespace ondrava
