#include "platform/portal/PortalPermissions.h"

#include <sys/stat.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <cstdlib>

#include "platform/portal/PipeWireConnection.h"
#include "platform/portal/PortalRequest.h"
#include "platform/portal/PortalSession.h"

namespace ondrava {
namespace {

constexpr auto rereadEvery = std::chrono::seconds(2);
constexpr int firstCheckMs = 3000;

QDBusMessage versionQuery(const char* interface) {
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(PortalRequest::service),
                                                          QLatin1String(PortalRequest::objectPath),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    message.setArguments({QLatin1String(interface), QStringLiteral("version")});
    return message;
}

std::optional<uint> versionIn(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QVariant value = reply.arguments().front().value<QDBusVariant>().variant();
    if (!value.isValid()) return std::nullopt;
    return value.toUInt();
}

}  // namespace

std::shared_ptr<PortalPermissions> PortalPermissions::create(std::shared_ptr<MainQueue> queue, QDBusConnection bus,
                                                             std::function<void()> askAgain, AgentLog* log) {
    return std::shared_ptr<PortalPermissions>(
        new PortalPermissions(std::move(queue), std::move(bus), std::move(askAgain), log));
}

PortalPermissions::PortalPermissions(std::shared_ptr<MainQueue> queue, QDBusConnection bus,
                                     std::function<void()> askAgain, AgentLog* log)
    : queue_(std::move(queue)), bus_(std::move(bus)), askAgain_(std::move(askAgain)), log_(log) {}

bool PortalPermissions::pipeWireSocketPresent() {
    std::string path;
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (remote && *remote == '/') {
        path = remote;
    } else if (runtime && *runtime) {
        path = std::string(runtime) + "/" + (remote && *remote ? remote : "pipewire-0");
    } else {
        return false;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

const PortalPermissions::Found& PortalPermissions::found() {
    if (!found_) {
        // The first look waits, briefly: the portal may be started by this very call.
        Found first;
        const auto screenCast = versionIn(bus_.call(versionQuery(PortalSession::screenCastInterface), QDBus::Block, firstCheckMs));
        const auto remote = versionIn(bus_.call(versionQuery(PortalSession::remoteDesktopInterface), QDBus::Block, firstCheckMs));
        first.screenCast = screenCast && *screenCast >= 4;
        first.remoteDesktop = remote.has_value();
        first.pipeWire = pipeWireSocketPresent();
        found_ = first;
        lastRead_ = queue_->now();
    } else if (queue_->now() - lastRead_ >= rereadEvery) {
        refresh();
    }
    return *found_;
}

void PortalPermissions::refresh() {
    if (refreshing_) return;
    refreshing_ = true;
    lastRead_ = queue_->now();
    const std::weak_ptr<PortalPermissions> weak = weak_from_this();
    auto* screenCast = new QDBusPendingCallWatcher(bus_.asyncCall(versionQuery(PortalSession::screenCastInterface)));
    QObject::connect(screenCast, &QDBusPendingCallWatcher::finished, [weak](QDBusPendingCallWatcher* first) {
        first->deleteLater();
        auto self = weak.lock();
        if (!self) return;
        const auto version = versionIn(first->reply());
        auto* remote = new QDBusPendingCallWatcher(self->bus_.asyncCall(versionQuery(PortalSession::remoteDesktopInterface)));
        QObject::connect(remote, &QDBusPendingCallWatcher::finished, [weak, version](QDBusPendingCallWatcher* second) {
            second->deleteLater();
            auto permissions = weak.lock();
            if (!permissions) return;
            permissions->refreshing_ = false;
            permissions->found_ =
                Found{version && *version >= 4, versionIn(second->reply()).has_value(), pipeWireSocketPresent()};
        });
    });
}

bool PortalPermissions::screenCaptureGranted() {
    const Found& now = found();
    return now.screenCast && now.pipeWire;
}

void PortalPermissions::requestScreenCapture() {
    const Found& now = found();
    if (now.screenCast && now.pipeWire) {
        if (askAgain_) askAgain_();
        return;
    }
    if (toldScreen_) return;
    toldScreen_ = true;
    log_->add(!now.screenCast ? "[màn hình] Hệ thống không có dịch vụ chia sẻ màn hình (xdg-desktop-portal) — không chia sẻ được màn hình."
                              : "[màn hình] PipeWire không chạy — không chia sẻ được màn hình.");
}

bool PortalPermissions::accessibilityTrusted(bool prompt) {
    const bool present = found().remoteDesktop;
    if (prompt && !present && !toldInput_) {
        toldInput_ = true;
        log_->add("[điều khiển] Hệ thống không có dịch vụ điều khiển từ xa (xdg-desktop-portal) — nhân viên không điều khiển được máy này.");
    }
    return present;
}

Permissions::Withdraw PortalPermissions::requestControl(ControlAnswer answer) {
    if (!accessibilityTrusted(true)) {
        answer(ControlRights::unavailable);
        return {};
    }
    if (!control_.input || !control_.useShare) {
        answer(ControlRights::declined);
        return {};
    }
    if (control_.input->session() != 0) {
        answer(ControlRights::granted);
        return {};
    }
    if (control_.beforeDialog) control_.beforeDialog();
    const std::weak_ptr<PortalPermissions> weak = weak_from_this();
    auto request = std::make_shared<PortalControlRequest>(
        bus_, [weak, answer = std::move(answer)](std::variant<PortalControlRequest::Granted, PortalControlRequest::Refused> result) {
            auto self = weak.lock();
            if (!self) return;
            // The request may not end inside its own answer.
            self->queue_->post([request = std::exchange(self->controlRequest_, {})] {});
            auto* granted = std::get_if<PortalControlRequest::Granted>(&result);
            if (!granted) {
                const auto& refused = std::get<PortalControlRequest::Refused>(result);
                if (!refused.byCustomer) self->log_->add("[điều khiển] Hệ thống không mở được điều khiển từ xa (" + refused.message + ").");
                return answer(ControlRights::declined);
            }
            auto connection = PipeWireConnection::open(std::move(granted->pipeWire));
            if (auto* failure = std::get_if<std::string>(&connection)) {
                self->log_->add("[điều khiển] Không nối được với PipeWire (" + *failure + ").");
                return answer(ControlRights::declined);
            }
            const QString handle = granted->session->handle();
            auto share = std::make_shared<PortalShare>(self->queue_, std::move(granted->session),
                                                       std::get<std::shared_ptr<PipeWireConnection>>(connection),
                                                       granted->streams);
            self->control_.input->attach(self->bus_, handle, PortalSessionInput::placed(share->streams), share);
            self->control_.useShare(std::move(share));
            answer(ControlRights::grantedOnNewStreams);
        });
    controlRequest_ = request;
    return [weak, asked = std::weak_ptr<PortalControlRequest>(request)] {
        auto self = weak.lock();
        if (self && self->controlRequest_ && self->controlRequest_ == asked.lock()) self->controlRequest_.reset();
    };
}

}  // namespace ondrava
