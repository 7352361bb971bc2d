/*
 * Turns PortalInput values into RemoteDesktop Notify method calls and sends them to the attached
 * session one at a time. send() builds each message with Arguments, queues it with a release flag
 * and calls sendNext(). sendNext() starts the front call only when none is in flight. Each answer
 * or timeout clears inFlight and starts the next call. The queue lives in a State shared only
 * weakly with the answer handlers, so an answer that comes after the sink is gone touches nothing.
 * attach(), detach() and a session found dead all empty the queue. serial_ grows with each attach,
 * so session() tells one session from the next.
 */
#include "platform/portal/PortalSessionInput.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

#include "platform/portal/PortalRequest.h"
#include "platform/portal/PortalSession.h"

namespace ondrava {
namespace {

// Only a button or key going up counts as a release; motion and scroll never do.
bool isRelease(const PortalInput& call) {
    if (const auto* b = std::get_if<PortalCall::PointerButton>(&call)) return !b->pressed;
    if (const auto* k = std::get_if<PortalCall::KeyboardKeysym>(&call)) return !k->pressed;
    return false;
}

// Visitor that fills in the Notify method name and its arguments after the session handle and
// options for each kind of input.
struct Arguments {
    QString method;
    QVariantList values;

    void operator()(const PortalCall::PointerMotionAbsolute& c) {
        method = QStringLiteral("NotifyPointerMotionAbsolute");
        values = {QVariant::fromValue<uint>(c.stream), c.x, c.y};
    }
    void operator()(const PortalCall::PointerMotion& c) {
        method = QStringLiteral("NotifyPointerMotion");
        values = {c.dx, c.dy};
    }
    void operator()(const PortalCall::PointerButton& c) {
        method = QStringLiteral("NotifyPointerButton");
        // The button goes as int and pressed as uint 1 or 0, the argument types the method is
        // called with.
        values = {QVariant::fromValue<int>(c.button), QVariant::fromValue<uint>(c.pressed ? 1 : 0)};
    }
    void operator()(const PortalCall::PointerAxisDiscrete& c) {
        method = QStringLiteral("NotifyPointerAxisDiscrete");
        values = {QVariant::fromValue<uint>(c.axis), QVariant::fromValue<int>(c.steps)};
    }
    void operator()(const PortalCall::KeyboardKeysym& c) {
        method = QStringLiteral("NotifyKeyboardKeysym");
        values = {QVariant::fromValue<int>(c.keysym), QVariant::fromValue<uint>(c.pressed ? 1 : 0)};
    }
};

}  // namespace

std::vector<PortalStream> PortalSessionInput::placed(const std::vector<PortalStreamInfo>& streams) {
    std::vector<PortalStream> out;
    for (const auto& s : streams) {
        // A stream that lacks any of x, y, width or height, or has a size such as 1920 by 0,
        // cannot place the pointer and is left out.
        if (!s.x || !s.y || !s.width || !s.height || *s.width <= 0 || *s.height <= 0) continue;
        out.push_back({s.node, GlobalRect{static_cast<double>(*s.x), static_cast<double>(*s.y),
                                          static_cast<double>(*s.width), static_cast<double>(*s.height)}});
    }
    return out;
}

void PortalSessionInput::attach(const QDBusConnection& bus, const QString& handle, std::vector<PortalStream> streams,
                                std::weak_ptr<const void> alive) {
    // Calls still waiting for the previous session are dropped; a call already in flight still
    // clears inFlight when answered.
    state_->queued.clear();
    target_.emplace(Target{bus, handle, std::move(streams), std::move(alive)});
    // session() reports 0 while nothing is live, so the first attach gives 1 and no live session
    // ever shows as 0.
    ++serial_;
}

void PortalSessionInput::detach() {
    target_.reset();
    state_->queued.clear();
}

void PortalSessionInput::send(const PortalInput& call) {
    if (!live()) return;
    const std::size_t queued = state_->queued.size();
    // With maxQueued 4096, at 4096 waiting calls a press or motion is dropped, but releases are
    // still taken until 8192 are waiting.
    if (queued >= 2 * maxQueued || (queued >= maxQueued && !isRelease(call))) return;
    Arguments arguments;
    std::visit(arguments, call);
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(PortalRequest::service), QLatin1String(PortalRequest::objectPath),
                                       QLatin1String(PortalSession::remoteDesktopInterface), arguments.method);
    // Each call carries the session handle, then empty options, then the values Arguments chose.
    message << QVariant::fromValue(QDBusObjectPath(target_->handle)) << QVariantMap{};
    for (const auto& v : arguments.values) message << v;
    state_->queued.push_back({std::move(message), isRelease(call)});
    sendNext();
}

void PortalSessionInput::dropQueued() {
    // Releases stay queued, so nothing is left held down on the desktop.
    std::erase_if(state_->queued, [](const Queued& q) { return !q.release; });
}

void PortalSessionInput::sendNext() {
    // Once the session is gone, what is queued could never be delivered, so it is discarded.
    if (!live()) state_->queued.clear();
    if (!live() || state_->inFlight || state_->queued.empty()) return;
    const QDBusMessage message = std::move(state_->queued.front().message);
    state_->queued.pop_front();
    state_->inFlight = true;
    // With a 2000 ms timeout, a call unanswered that long finishes with an error, and the next
    // call goes out anyway.
    auto* watcher = new QDBusPendingCallWatcher(target_->bus.asyncCall(message, static_cast<int>(answerTimeout.count())));
    // A call the session refuses is input the desktop could not take: only that an answer came counts.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [this, weak = std::weak_ptr<State>(state_)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         // Only the sink owns State, and this lambda holds it weakly, so a
                         // successful lock also shows the sink still exists before this is used.
                         const auto state = weak.lock();
                         if (!state) return;
                         state->inFlight = false;
                         sendNext();
                     });
}

}  // namespace ondrava
