#include "platform/wlroots/SwayDesktopWindowing.h"

#include <cstdint>
#include <cstring>

#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>
#include <QWindow>

#include "app/session/AgentLog.h"

namespace ondrava {
namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof magic + 2 * sizeof(std::uint32_t);
constexpr std::uint32_t runCommand = 0;
// A window sway has not mapped yet is asked again after this.
constexpr std::chrono::milliseconds retryAfter{100};

}  // namespace

SwayDesktopWindowing::SwayDesktopWindowing(std::shared_ptr<DesktopWindowing> x11, std::string socketPath)
    : x11_(std::move(x11)), socketPath_(std::move(socketPath)), socket_(new QLocalSocket(this)) {
    QObject::connect(socket_, &QLocalSocket::readyRead, this, [this] { readReplies(); });
    QObject::connect(socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
        if (!loggedFailure_) {
            loggedFailure_ = true;
            AgentLog::shared().add("[màn hình] Không nói chuyện được với sway: thanh Dừng và các cửa sổ nổi có thể "
                                   "không nằm đúng chỗ.");
        }
        awaitingReply_.clear();
    });
    connectSocket();
}

SwayDesktopWindowing::~SwayDesktopWindowing() = default;

void SwayDesktopWindowing::connectSocket() {
    incoming_.clear();
    awaitingReply_.clear();
    socket_->connectToServer(QString::fromStdString(socketPath_));
}

bool SwayDesktopWindowing::compositing() { return x11_->compositing(); }

void SwayDesktopWindowing::showOnAllDesktops(QWindow& window) { x11_->showOnAllDesktops(window); }

void SwayDesktopWindowing::shapeTo(QWindow& window, const QRegion& region) { x11_->shapeTo(window, region); }

void SwayDesktopWindowing::unshape(QWindow& window) { x11_->unshape(window); }

bool SwayDesktopWindowing::bypassingWindowsLetInputThrough() { return x11_->bypassingWindowsLetInputThrough(); }

// Xwayland keeps an X window's input shape to itself: sway sends every press over the window to it, so such
// a window is kept small by its owner (the overlay spans only what is drawn). sway would also give it the
// keyboard whenever it maps, away from the customer's window: it is told never to, before it first maps.
void SwayDesktopWindowing::letInputThrough(QWindow& window) {
    x11_->letInputThrough(window);
    if (window.property("ondravaSwayNoFocus").toBool()) return;
    window.setProperty("ondravaSwayNoFocus", true);
    if (socket_->state() == QLocalSocket::UnconnectedState) connectSocket();
    socket_->write(runCommandMessage("no_focus [id=" + std::to_string(window.winId()) + "]"));
    awaitingReply_.push_back(Placement{});
}

void SwayDesktopWindowing::keepPlaced(QWindow& window, const QRect& frame) {
    window.removeEventFilter(this);
    window.installEventFilter(this);
    // The frame comes from the caller: a hidden widget's native window learns its new geometry only when shown.
    window.setProperty("ondravaSwayPlace", frame.topLeft() * window.devicePixelRatio());
    // Sway knows the window only once it is mapped; until then the request waits for the window to show.
    if (window.isExposed()) {
        send({&window, window.property("ondravaSwayPlace").toPoint(), std::chrono::steady_clock::now() + placeDeadline});
    }
}

bool SwayDesktopWindowing::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose) {
        auto* window = qobject_cast<QWindow*>(watched);
        // Exposed again once placed as well; only a position sway has not taken yet is sent.
        if (window && window->isExposed() && window->property("ondravaSwayPlace").isValid() &&
            window->property("ondravaSwayPlaced") != window->property("ondravaSwayPlace")) {
            send({window, window->property("ondravaSwayPlace").toPoint(),
                  std::chrono::steady_clock::now() + placeDeadline});
        }
    }
    return false;
}

std::string SwayDesktopWindowing::placeCommand(unsigned long xWindow, const QPoint& topLeft) {
    return "[id=" + std::to_string(xWindow) + "] floating enable, sticky enable, move absolute position " +
           std::to_string(topLeft.x()) + " px " + std::to_string(topLeft.y()) + " px";
}

QByteArray SwayDesktopWindowing::runCommandMessage(const std::string& command) {
    QByteArray message(magic, sizeof magic);
    const auto length = static_cast<std::uint32_t>(command.size());
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message.append(reinterpret_cast<const char*>(&runCommand), sizeof runCommand);
    message.append(command.data(), static_cast<qsizetype>(command.size()));
    return message;
}

bool SwayDesktopWindowing::replySucceeded(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray() || document.array().isEmpty()) return false;
    for (const auto& result : document.array()) {
        if (!result.toObject().value("success").toBool(false)) return false;
    }
    return true;
}

void SwayDesktopWindowing::send(const Placement& placement) {
    if (!placement.window) return;
    if (socket_->state() == QLocalSocket::UnconnectedState) connectSocket();
    const unsigned long id = placement.window->winId();
    socket_->write(runCommandMessage(placeCommand(id, placement.topLeft)));
    awaitingReply_.push_back(placement);
}

void SwayDesktopWindowing::readReplies() {
    incoming_.append(socket_->readAll());
    while (incoming_.size() >= static_cast<qsizetype>(headerSize)) {
        if (std::memcmp(incoming_.constData(), magic, sizeof magic) != 0) {
            socket_->abort();
            return;
        }
        std::uint32_t length = 0;
        std::memcpy(&length, incoming_.constData() + sizeof magic, sizeof length);
        if (incoming_.size() < static_cast<qsizetype>(headerSize + length)) return;
        const QByteArray payload = incoming_.mid(static_cast<qsizetype>(headerSize), static_cast<qsizetype>(length));
        incoming_.remove(0, static_cast<qsizetype>(headerSize + length));
        if (awaitingReply_.empty()) continue;
        Placement placement = awaitingReply_.front();
        awaitingReply_.pop_front();
        // Mostly a window sway has not mapped yet; asked again until the deadline. A newer position replaces
        // this one, so only the window's latest is retried.
        if (!placement.window) continue;
        if (replySucceeded(payload)) {
            placement.window->setProperty("ondravaSwayPlaced", placement.topLeft);
            continue;
        }
        if (std::chrono::steady_clock::now() > placement.deadline) continue;
        QTimer::singleShot(retryAfter, this, [this, placement] {
            if (placement.window && placement.window->property("ondravaSwayPlace").toPoint() == placement.topLeft) {
                send(placement);
            }
        });
    }
}

}  // namespace ondrava
