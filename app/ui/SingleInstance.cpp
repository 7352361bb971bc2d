#include "app/ui/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace ondrava {
namespace {

constexpr int handOverTimeoutMs = 2000;
constexpr int readTimeoutMs = 5000;
const QByteArray openPrefix = "open ";
const QByteArray showMessage = "show";

// One X display by one name: "host:number", without the screen, the local host as "".
QString displayName(const QString& display) {
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) return display;
    QString host = display.left(colon);
    QString number = display.mid(colon + 1);
    if (const qsizetype dot = number.indexOf(QLatin1Char('.')); dot >= 0) number.truncate(dot);
    if (host == QLatin1String("unix")) host.clear();
    return host + QLatin1Char(':') + number;
}

}  // namespace

QString SingleInstance::socketPath(const QString& folder, const QString& display) {
    QString safeDisplay;
    for (const QChar c : displayName(display)) safeDisplay += c.isLetterOrNumber() || c == '.' ? c : QChar('_');
    return folder + QStringLiteral("/ondrava-") + safeDisplay + QStringLiteral(".socket");
}

SingleInstance::HandOver SingleInstance::handOver(const QString& path, const std::optional<std::string>& link) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(handOverTimeoutMs)) return HandOver::noInstance;
    const bool tooLong = link && openPrefix.size() + static_cast<qsizetype>(link->size()) + 1 > maxMessage;
    // A link too long to hand over is announced as an empty one, so the customer still reads why nothing
    // happened.
    const QByteArray message =
        (link ? openPrefix + (tooLong ? QByteArray() : QByteArray::fromStdString(*link)) : showMessage) + '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(handOverTimeoutMs)) return HandOver::noInstance;
    // The running instance closes the connection once it has read the message.
    socket.waitForDisconnected(handOverTimeoutMs);
    return tooLong ? HandOver::tooLong : HandOver::delivered;
}

std::unique_ptr<SingleInstance> SingleInstance::listen(const QString& path, Request onRequest) {
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        if (server->serverError() != QAbstractSocket::AddressInUseError) return nullptr;
        // Left by an instance that ended without cleaning up: nobody answered the hand-over.
        QLocalServer::removeServer(path);
        if (!server->listen(path)) return nullptr;
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance(std::move(server), std::move(onRequest)));
    return instance;
}

SingleInstance::SingleInstance(std::unique_ptr<QLocalServer> server, Request onRequest)
    : server_(std::move(server)), onRequest_(std::move(onRequest)) {
    QObject::connect(server_.get(), &QLocalServer::newConnection, [this] { accept(); });
}

SingleInstance::~SingleInstance() { server_->close(); }

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that never finishes its line is dropped.
        QTimer::singleShot(readTimeoutMs, socket, [socket] { socket->abort(); });
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            const auto overlong = [this, socket](const QByteArray& head) {
                socket->abort();
                // A link that does not fit is still a link the customer gave: refuse it where they can see.
                if (head.startsWith(openPrefix)) onRequest_(std::string());
            };
            if (socket->bytesAvailable() > maxMessage && !socket->canReadLine()) {
                overlong(socket->peek(openPrefix.size()));
                return;
            }
            if (!socket->canReadLine()) return;
            const QByteArray raw = socket->readLine(maxMessage + 1);
            if (!raw.endsWith('\n')) {
                overlong(raw);
                return;
            }
            const QByteArray line = raw.chopped(1);
            socket->disconnectFromServer();
            if (line == showMessage) {
                onRequest_(std::nullopt);
            } else if (line.startsWith(openPrefix)) {
                onRequest_(line.mid(openPrefix.size()).toStdString());
            }
        });
    }
}

}  // namespace ondrava
