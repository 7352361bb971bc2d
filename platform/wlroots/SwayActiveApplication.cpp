#include "platform/wlroots/SwayActiveApplication.h"

#include <cstdint>
#include <cstring>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

namespace ondrava {
namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof magic + 2 * sizeof(std::uint32_t);
constexpr std::uint32_t subscribe = 2;
constexpr std::uint32_t windowEvent = 0x80000003;
// A window event is a few kilobytes; anything far larger is not sway speaking.
constexpr std::uint32_t largestMessage = 16 * 1024 * 1024;

}  // namespace

SwayActiveApplication::SwayActiveApplication(std::shared_ptr<const ActiveApplication> toolkit, std::string socketPath)
    : toolkit_(std::move(toolkit)), socket_(new QLocalSocket(this)) {
    QObject::connect(socket_, &QLocalSocket::connected, this, [this] { socket_->write(subscribeMessage()); });
    QObject::connect(socket_, &QLocalSocket::readyRead, this, [this] { readEvents(); });
    // Without sway's word the toolkit's answer stands again.
    QObject::connect(socket_, &QLocalSocket::disconnected, this, [this] { ours_.reset(); });
    socket_->connectToServer(QString::fromStdString(socketPath));
}

SwayActiveApplication::~SwayActiveApplication() = default;

bool SwayActiveApplication::isActive() const { return ours_ ? *ours_ : toolkit_->isActive(); }

QByteArray SwayActiveApplication::subscribeMessage() {
    static constexpr char payload[] = R"(["window"])";
    QByteArray message(magic, sizeof magic);
    const std::uint32_t length = sizeof payload - 1;
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message.append(reinterpret_cast<const char*>(&subscribe), sizeof subscribe);
    message.append(payload, sizeof payload - 1);
    return message;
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
        if (type != windowEvent) continue;
        if (const auto ours = focusedProcess(payload, QCoreApplication::applicationPid())) ours_ = *ours;
    }
}

}  // namespace ondrava
