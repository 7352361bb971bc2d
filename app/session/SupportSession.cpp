/*
 * Drives one support session on the main thread. A join over HTTP yields a token, and the token
 * opens a WebSocket; once open, the session sends ready and pings on timers until the server says
 * bye, the customer ends it or a refusal finishes it. Failed joins and lost connections go through
 * scheduleRetry, which later reopens with the kept token or joins again. The socket sits in a
 * shared slot behind a lock, so the capture thread can send frames through it. finish sets ended_,
 * cancels the timers, drops the socket and withdraws open prompts.
 */
#include "app/session/SupportSession.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>

#include "agent_core/config/DeviceInfo.h"
#include "agent_core/frames/AgentFrames.h"
#include "agent_core/text/InertText.h"
#include "app/base/WeakCallback.h"
#include "app/session/Http.h"

namespace ondrava {
namespace {

constexpr auto firstPingDelay = std::chrono::seconds(1);
constexpr auto pingPeriod = std::chrono::seconds(5);
const char* const wrongAddress = "Địa chỉ máy chủ không đúng.";

// Defaults to 60 s. A timeoutMs is read as seconds with a floor of 5, and every result is capped
// at 600, so 2000 gives 5 s and 900000 gives 600 s.
Duration promptTimeout(const JsonObject& raw) {
    double seconds = 60;
    if (const auto ms = raw.number("timeoutMs")) seconds = std::max(*ms / 1000, 5.0);
    seconds = std::min(seconds, 600.0);
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

// The API base as it may be logged: without the user info of its authority (everything from the authority's
// start up to its last "@"), which may carry a name and password. Done by hand rather than by a URL parser,
// so that a base that is no valid URL loses it too.
std::string withoutUserInfo(std::string_view base) {
    const auto slash = base.find('/');
    const bool hasAuthority = slash != std::string_view::npos && base.substr(slash, 2) == "//";
    const std::size_t authority = hasAuthority ? slash + 2 : 0;
    const std::size_t authorityEnd = std::min(base.find_first_of("/?#", authority), base.size());
    const auto at = base.substr(authority, authorityEnd - authority).rfind('@');
    if (at == std::string_view::npos) return std::string(base);
    return std::string(base.substr(0, authority)) + std::string(base.substr(authority + at + 1));
}

std::vector<PromptOption> promptOptions(const JsonObject& raw) {
    std::vector<PromptOption> options;
    if (const auto list = raw.array("options")) {
        for (const JsonValue& element : *list) {
            const JsonObject* option = element.asObject();
            if (!option) continue;
            auto id = option->string("id");
            auto label = option->string("label");
            if (id && label) options.push_back({std::move(*id), std::move(*label)});
        }
    }
    // When no option has both a string id and a string label, the question falls back to yes and
    // no.
    if (options.empty()) options = {{"yes", "Có"}, {"no", "Không"}};
    return options;
}

}  // namespace

std::shared_ptr<SupportSession> SupportSession::create(AgentConfig config, Credential credential,
                                                       Services services) {
    std::shared_ptr<SupportSession> session(
        new SupportSession(std::move(config), std::move(credential), std::move(services)));
    ScreenSharePort& screen = *session->services_.screen;
    // Screen text goes through send, so it reaches whatever socket is current and is dropped when
    // there is none.
    screen.sendText = weakCallback(session, [](SupportSession& s, std::string text) { s.send(std::move(text)); });
    // Holds only the slot, so that a frame sent from the capture thread can neither keep the session alive
    // nor be the last owner of a socket the main thread has let go.
    screen.sendBinary = [weak = std::weak_ptr<SocketSlot>(session->slot_)](std::string data) {
        const auto slot = weak.lock();
        if (!slot) return false;
        std::lock_guard guard(slot->lock);
        // The lock stops the main thread from swapping the socket during the send. The result is
        // false when no socket is set or the socket refuses the message.
        return slot->socket && slot->socket->sendBinary(std::move(data));
    };
    return session;
}

SupportSession::SupportSession(AgentConfig config, Credential credential, Services services)
    : config_(std::move(config)), credential_(std::move(credential)), services_(std::move(services)) {}

// Clearing the slot lets the socket go even while the capture thread still holds the slot itself.
SupportSession::~SupportSession() { setSocket(nullptr); }

void SupportSession::start() {
    services_.log->add("Bắt đầu phiên hỗ trợ. Máy chủ: " + withoutUserInfo(config_.apiBase()));
    join();
}

void SupportSession::end() {
    // A second end, or one after the session has already finished, does nothing.
    if (ended_) return;
    // The share is stopped with the customer as the reason first; finish's own stopAll then runs
    // on a share that has already stopped.
    services_.screen->stopAll("customer", std::nullopt);
    finish("Anh/chị đã kết thúc phiên hỗ trợ.");
}

void SupportSession::join() {
    report(Status::connecting, "Đang kết nối tới máy chủ hỗ trợ…");
    // installationId and deviceInfo are fetched afresh for each join, and the reply is ignored
    // once the session has ended.
    Http::join(*services_.http, credential_, config_, services_.installationId(), services_.deviceInfo(),
               weakCallback(shared_from_this(), [](SupportSession& s, JoinOutcome outcome) {
                   if (!s.ended_) s.joined(std::move(outcome));
               }));
}

void SupportSession::joined(JoinOutcome outcome) {
    std::visit(
        [this](auto& result) {
            using T = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<T, JoinOutcome::Joined>) {
                token_ = std::move(result.token);
                open();
            } else if constexpr (std::is_same_v<T, JoinOutcome::Refused>) {
                services_.log->add("[lỗi] " + result.message);
                finish(result.message);
            } else {
                services_.log->add(result.message);
                scheduleRetry([](SupportSession& s) { s.join(); });
            }
        },
        outcome.value);
}

void SupportSession::open() {
    // A missing token, or a base that forms no WebSocket URL, ends the session as a wrong address.
    const auto url = token_ ? config_.webSocketURL(*token_) : std::nullopt;
    if (!url) {
        finish(wrongAddress);
        return;
    }
    std::shared_ptr<AgentSocket> socket = services_.makeSocket();
    // Each callback remembers its own socket, so that events can be matched against the socket
    // currently in the slot.
    AgentSocket* source = socket.get();
    const auto self = shared_from_this();
    socket->onOpen = weakCallback(self, [source](SupportSession& s) {
        if (s.slot_->socket.get() == source) s.opened();
    });
    socket->onFrame = weakCallback(self, [source](SupportSession& s, const ServerFrame& frame) {
        if (s.slot_->socket.get() == source) s.handle(frame);
    });
    // A socket the session already let go of (after finish) still reports its close; one that another
    // connection has replaced has nothing left to report.
    socket->onClose = weakCallback(self, [source](SupportSession& s, int status) {
        if (!s.slot_->socket || s.slot_->socket.get() == source) s.closed(status);
    });
    // The slot is set before connect, so the callbacks' check against it finds this socket.
    setSocket(socket);
    socket->connect(*url);
}

void SupportSession::opened() {
    // A successful open resets the attempt count, so the next retry starts again from
    // reconnectDelay(0).
    attempt_ = 0;
    send(AgentFrames::ready(services_.installationId(), services_.deviceInfo()));
    report(Status::connected, "Đã kết nối. Máy này đang trong phiên hỗ trợ.");
    services_.log->add("Đã kết nối tới máy chủ hỗ trợ.");
    const auto self = shared_from_this();
    // The first ping goes out after one second and then one every five seconds; closed and finish
    // cancel both timers.
    firstPing_ = services_.queue->after(firstPingDelay, weakCallback(self, [](SupportSession& s) { s.ping(); }));
    pingTimer_ = services_.queue->every(pingPeriod, weakCallback(self, [](SupportSession& s) { s.ping(); }));
}

void SupportSession::ping() {
    if (!slot_->socket || ended_) return;
    pingSentAt_ = services_.queue->now();
    // Each ping carries rttMs_, the last round trip measured.
    send(AgentFrames::ping(rttMs_));
}

void SupportSession::pong() {
    // A pong with no ping outstanding is ignored. Because every ping overwrites pingSentAt_, a
    // pong is always timed from the latest ping sent.
    if (!pingSentAt_) return;
    rttMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(services_.queue->now() - *pingSentAt_).count();
    pingSentAt_.reset();
}

void SupportSession::closed(int httpStatus) {
    firstPing_.cancel();
    pingTimer_.cancel();
    // The socket is dropped and sharing stopped even after finish, which has done both already;
    // only then does ended_ rule out a retry.
    setSocket(nullptr);
    services_.screen->stopAll("disconnected", std::nullopt);
    if (ended_) return;
    // Status 0 means the connection was lost rather than refused, so the retry reopens with the
    // kept token when there is one. A refused handshake drops the token and joins again.
    if (httpStatus == 0) {
        services_.log->add("Mất kết nối, đang nối lại…");
        scheduleRetry([](SupportSession& s) {
            if (s.token_) {
                s.open();
            } else {
                s.join();
            }
        });
    } else {
        token_.reset();
        services_.log->add("Phiên cần vào lại (HTTP " + std::to_string(httpStatus) + ").");
        scheduleRetry([](SupportSession& s) { s.join(); });
    }
}

void SupportSession::scheduleRetry(std::function<void(SupportSession&)> work) {
    // The delay is taken from the count before it is increased, so the first retry uses
    // reconnectDelay(0). The status text truncates it to whole seconds, so 2.5 shows as 2.
    const double delay = reconnectDelay(attempt_);
    ++attempt_;
    report(Status::retrying,
           "Đang thử kết nối lại sau " + std::to_string(static_cast<long long>(delay)) + " giây…");
    retryWork_ = services_.queue->after(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(delay)),
        weakCallback(shared_from_this(), [work = std::move(work)](SupportSession& s) {
            if (!s.ended_) work(s);
        }));
}

void SupportSession::finish(const std::string& text) {
    // ended_ is set first, so everything finish sets off sees the session as ended and cannot
    // finish it again.
    if (ended_) return;
    ended_ = true;
    retryWork_.cancel();
    firstPing_.cancel();
    pingTimer_.cancel();
    services_.screen->stopAll("session_ended", std::nullopt);
    if (const auto socket = slot_->socket) {
        // After close the slot is cleared. The socket's later onClose still reaches closed,
        // because the onClose check lets it through while the slot is empty.
        socket->close();
        setSocket(nullptr);
    }
    // The staff member's questions leave the screen with the session; no one is left to hear the answers.
    for (auto& [number, withdraw] : std::exchange(openPrompts_, {})) {
        if (withdraw) withdraw();
    }
    report(Status::ended, text);
    // onEnded runs after the final status report, with the same text.
    if (onEnded) onEnded(text);
}

void SupportSession::report(Status status, const std::string& text) {
    if (onStatus) onStatus(status, text);
}

void SupportSession::setSocket(std::shared_ptr<AgentSocket> socket) {
    std::shared_ptr<AgentSocket> previous;
    {
        std::lock_guard guard(slot_->lock);
        // The old socket is moved out under the lock but released only when the function returns,
        // so the last reference to it is not dropped while the lock is held.
        previous = std::exchange(slot_->socket, std::move(socket));
    }
}

void SupportSession::send(std::string text) {
    // With no socket set, the text is dropped silently.
    if (slot_->socket) slot_->socket->send(std::move(text));
}

std::string SupportSession::byeText(const std::optional<std::string>& reason) {
    if (reason == "closed") return "Nhân viên đã kết thúc phiên hỗ trợ. Cảm ơn anh/chị!";
    if (reason == "expired") return "Phiên hỗ trợ đã hết hạn. Nhập mã mới nếu cần hỗ trợ tiếp.";
    if (reason == "replaced_by_new_connection") return "Máy này đã kết nối lại ở một cửa sổ khác.";
    if (reason == "unauthorized") return "Mã hỗ trợ không còn hiệu lực. Vui lòng lấy mã mới.";
    // An absent or unknown reason falls back to the general ending text.
    return "Phiên hỗ trợ đã kết thúc.";
}

void SupportSession::handle(const ServerFrame& frame) {
    if (frame.type == "hello") {
        // The session id is only logged; a hello without one adds nothing.
        if (const auto id = frame.raw.integer("sessionId")) {
            services_.log->add("Phiên hỗ trợ #" + std::to_string(*id) + ".");
        }
    } else if (frame.type == "pong") {
        pong();
    } else if (frame.type == "bye") {
        finish(byeText(frame.raw.string("reason")));
    } else {
        handleStaffRequest(frame);
    }
}

void SupportSession::handleStaffRequest(const ServerFrame& frame) {
    if (frame.type == "command") {
        // A missing commandId becomes 0 and a missing command becomes "?". Every command is
        // answered as unsupported, and its name is made into one inert line before it is logged.
        const std::int64_t commandId = frame.raw.integer("commandId").value_or(0);
        const std::string command = frame.raw.string("command").value_or("?");
        const std::string system = services_.texts->systemName();
        services_.log->add("Nhân viên yêu cầu " + InertText::oneLine(command) + " — bản " + system +
                           " chưa làm được việc này.");
        send(AgentFrames::unsupportedResult(commandId, command, services_.queue->wallNow(), system));
    } else if (frame.type == "prompt") {
        askPrompt(frame.raw);
    } else if (frame.type == "rtcStart") {
        const JsonValue* peer = frame.raw.find("peer");
        // Real-time connections are refused at once: rtcClosed echoes the same peer value, or null
        // when none came.
        send(AgentFrames::rtcClosed(peer ? *peer : JsonValue(nullptr)));
    } else {
        // Every other message type goes to the screen share coordinator.
        services_.screen->handle(frame);
    }
}

void SupportSession::askPrompt(const JsonObject& raw) {
    auto promptId = raw.string("promptId");
    // A prompt without a promptId cannot be answered and is ignored.
    if (!promptId) return;
    // Beyond maxOpenPrompts the question is answered as dismissed straight away and never shown.
    if (openPrompts_.size() >= maxOpenPrompts) {
        send(AgentFrames::promptAnswer(*promptId, std::nullopt, true));
        return;
    }
    const std::uint64_t number = ++promptNumber_;
    // The placeholder goes in before ask, because done may run and erase this number before ask
    // returns; the withdraw handle is stored only if the entry is still there.
    openPrompts_.emplace(number, PromptAsker::Withdraw{});
    auto withdraw = services_.prompts->ask(
        "Nhân viên hỗ trợ hỏi", raw.string("text").value_or(""), promptOptions(raw), promptTimeout(raw),
        weakCallback(shared_from_this(), [promptId = std::move(*promptId), number](SupportSession& s,
                                                                                  std::optional<std::string> answer) {
            s.openPrompts_.erase(number);
            const bool dismissed = !answer;
            // An absent answer is reported as dismissed, covering both a closed question and a
            // timeout.
            s.send(AgentFrames::promptAnswer(promptId, answer, dismissed));
        }));
    if (const auto open = openPrompts_.find(number); open != openPrompts_.end()) open->second = std::move(withdraw);
}

}  // namespace ondrava
