#include "platform/portal/PortalEventPoster.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace ondrava {
namespace {

constexpr std::int32_t keysymShift = 0xFFE1;
// Characters named in one log line; a longer burst ends the list with an ellipsis.
constexpr std::size_t maxNamed = 16;

bool isSingleClickPress(const InputEvent& event) {
    const auto* mouse = std::get_if<MouseEvent>(&event);
    return mouse && mouse->clickState == 1 &&
           (mouse->kind == MouseEventKind::leftMouseDown || mouse->kind == MouseEventKind::rightMouseDown);
}

bool isRelease(const PortalInput& call) {
    if (const auto* b = std::get_if<PortalCall::PointerButton>(&call)) return !b->pressed;
    if (const auto* k = std::get_if<PortalCall::KeyboardKeysym>(&call)) return !k->pressed;
    return false;
}

bool isPress(const InputEvent& event) {
    const auto* mouse = std::get_if<MouseEvent>(&event);
    return mouse && (mouse->kind == MouseEventKind::leftMouseDown || mouse->kind == MouseEventKind::rightMouseDown);
}

}  // namespace

PortalEventPoster::PortalEventPoster(std::shared_ptr<MainQueue> queue, std::shared_ptr<PortalInputSink> sink,
                                     AgentLog* log)
    : queue_(std::move(queue)), sink_(std::move(sink)), log_(log) {}

PortalEventPoster::~PortalEventPoster() {
    releaseAll();
    logBurst();
}

void PortalEventPoster::post(const InputEvent& event) {
    follow();
    if (session_ == 0 || waiting_.size() >= maxWaiting) return;
    const TimePoint now = queue_->now();
    if (isPress(event)) {
        // The desktop counts a press soon after the previous one as its second click: a press that the staff
        // member meant as a single click waits until it can no longer be taken for one.
        TimePoint at = now;
        if (isSingleClickPress(event) && lastPress_ && now < *lastPress_ + doubleClickTime &&
            *lastPress_ + doubleClickTime - now <= maxBacklog) {
            at = *lastPress_ + doubleClickTime;
            waiting_.push_back(Pause{at});
        }
        lastPress_ = at;
    }
    auto translated = translation_.translate(event);
    for (auto& call : translated.calls) waiting_.push_back(std::move(call));
    if (std::holds_alternative<KeyEvent>(event)) {
        for (const char32_t c : translated.hexEntered) {
            if (std::find(hexEntered_.begin(), hexEntered_.end(), c) == hexEntered_.end()) hexEntered_.push_back(c);
        }
        burstTimer_ = queue_->after(burstEnd, [this] { logBurst(); });
    }
    send();
}

// Control has ended: what still waits goes no further, and everything pressed from afar comes up.
void PortalEventPoster::releaseAll() {
    // A release still waiting goes out all the same: the translation counts its button or key up already,
    // and its press may be on the desktop.
    std::vector<PortalInput> releases;
    for (const auto& waiting : waiting_) {
        const auto* call = std::get_if<PortalInput>(&waiting);
        if (call && isRelease(*call)) releases.push_back(*call);
    }
    waiting_.clear();
    sink_->dropQueued();
    resume_.cancel();
    lastPress_.reset();
    for (const auto& call : releases) sink_->send(call);
    for (const auto& call : translation_.releaseAll()) sink_->send(call);
}

// A new session starts with nothing pressed, and its devices need waking: the first events can be lost.
void PortalEventPoster::follow() {
    const std::uint64_t session = sink_->session();
    if (session == session_) return;
    session_ = session;
    waiting_.clear();
    resume_.cancel();
    lastPress_.reset();
    translation_ = PortalInputTranslation();
    translation_.setStreams(sink_->streams());
    if (session_ == 0) return;
    // The pointer too: a move by nothing, which leaves it where the customer put it.
    waiting_.push_back(PortalCall::PointerMotion{0, 0});
    waiting_.push_back(PortalCall::KeyboardKeysym{keysymShift, true});
    waiting_.push_back(PortalCall::KeyboardKeysym{keysymShift, false});
    waiting_.push_back(Pause{queue_->now() + warmUp});
}

void PortalEventPoster::send() {
    if (resume_.active()) return;
    while (!waiting_.empty()) {
        if (const auto* pause = std::get_if<Pause>(&waiting_.front())) {
            const TimePoint now = queue_->now();
            if (pause->until > now) {
                resume_ = queue_->after(pause->until - now, [this] {
                    resume_ = {};
                    send();
                });
                return;
            }
            waiting_.pop_front();
            continue;
        }
        const PortalInput call = std::get<PortalInput>(std::move(waiting_.front()));
        waiting_.pop_front();
        sink_->send(call);
    }
}

void PortalEventPoster::logBurst() {
    burstTimer_.cancel();
    if (hexEntered_.empty()) return;
    std::string named;
    for (std::size_t i = 0; i < hexEntered_.size() && i < maxNamed; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "%sU+%04X", i ? " " : "", static_cast<unsigned>(hexEntered_[i]));
        named += code;
    }
    if (hexEntered_.size() > maxNamed) named += " …";
    hexEntered_.clear();
    log_->add("[điều khiển] Những ký tự ngoài bố cục bàn phím được gõ bằng Ctrl+Shift+U; ứng dụng không nhận cách "
              "gõ này sẽ không hiện chúng: " +
              named + ".");
}

}  // namespace ondrava
