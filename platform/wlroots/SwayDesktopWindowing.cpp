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

void SwayDesktopWindowing::letInputThrough(QWindow& window) { x11_->letInputThrough(window); }

// Xwayland keeps an X window's input shape to itself: sway sends every press over the window to it, and the
// customer's own windows beneath get nothing; while one was shown the customer's clicks on "Dừng" were lost
// now and then, and moving it out of sight handed the keyboard to another of our windows. It is never shown.
bool SwayDesktopWindowing::mayShowInputThroughWindows() {
    if (!loggedHidden_) {
        loggedHidden_ = true;
        AgentLog::shared().add("[màn hình] Trên sway, nét vẽ của nhân viên không hiện trên màn hình này: lớp vẽ "
                               "sẽ chặn các cú bấm của anh/chị.");
    }
    return false;
}

void SwayDesktopWindowing::keepPlaced(QWindow& window, const QRect& frame) {
    window.removeEventFilter(this);
    window.installEventFilter(this);
    // sway gives every window it maps the keyboard, one that takes none too (the stop bar, the overlay), and
    // the customer's typing would go nowhere: it is told never to, before the window first maps.
    if (window.flags().testFlag(Qt::WindowDoesNotAcceptFocus) && !window.property("ondravaSwayNoFocus").toBool()) {
        window.setProperty("ondravaSwayNoFocus", true);
        if (socket_->state() == QLocalSocket::UnconnectedState) connectSocket();
        socket_->write(runCommandMessage("no_focus [id=" + std::to_string(window.winId()) + "]"));
        awaitingReply_.push_back(Placement{});
    }
    // The frame comes from the caller: a hidden widget's native window learns its new geometry only when shown.
    const qreal ratio = window.devicePixelRatio();
    window.setProperty("ondravaSwayPlace", QRect(frame.topLeft() * ratio, frame.size() * ratio));
    // Sway knows the window only once it is mapped; until then the request waits for the window to show.
    if (window.isExposed()) {
        send({&window, window.property("ondravaSwayPlace").toRect(), std::chrono::steady_clock::now() + placeDeadline});
    }
}

bool SwayDesktopWindowing::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose) {
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window) return false;
        // Mapped again, a window is placed by sway afresh.
        if (!window->isExposed()) {
            window->setProperty("ondravaSwayPlaced", QVariant());
            return false;
        }
        // Exposed again once placed as well; only a frame sway has not taken yet is sent.
        if (window->property("ondravaSwayPlace").isValid() &&
            window->property("ondravaSwayPlaced") != window->property("ondravaSwayPlace")) {
            send({window, window->property("ondravaSwayPlace").toRect(), std::chrono::steady_clock::now() + placeDeadline});
        }
    }
    return false;
}

// sway sizes a window it maps by its own rules (a tiny one gets half the output), so the size goes too.
std::string SwayDesktopWindowing::placeCommand(unsigned long xWindow, const QRect& frame) {
    return "[id=" + std::to_string(xWindow) + "] floating enable, sticky enable, resize set " +
           std::to_string(frame.width()) + " px " + std::to_string(frame.height()) + " px, move absolute position " +
           std::to_string(frame.x()) + " px " + std::to_string(frame.y()) + " px";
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
    socket_->write(runCommandMessage(placeCommand(id, placement.frame)));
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
            placement.window->setProperty("ondravaSwayPlaced", placement.frame);
            continue;
        }
        if (std::chrono::steady_clock::now() > placement.deadline) continue;
        QTimer::singleShot(retryAfter, this, [this, placement] {
            if (placement.window && placement.window->property("ondravaSwayPlace").toRect() == placement.frame) {
                send(placement);
            }
        });
    }
}

}  // namespace ondrava
