#include "platform/wlroots/WlrVirtualInputPoster.h"

#include <algorithm>
#include <utility>

#include "app/session/AgentLog.h"
#include "platform/wlroots/WlrInputTranslator.h"
#include "platform/wlroots/WlrVirtualDevices.h"

namespace ondrava {
namespace {

// The compositor's clock for input events: monotonic milliseconds.
std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

bool isText(const InputEvent& e) {
    const auto* key = std::get_if<KeyEvent>(&e);
    return key && !key->unicode.empty();
}

}  // namespace

bool WlrVirtualInputPoster::isLateText(const Command& command, std::chrono::steady_clock::time_point queuedAt) {
    const auto* event = std::get_if<InputEvent>(&command);
    return event && isText(*event) && std::chrono::steady_clock::now() - queuedAt > maxBacklog;
}

std::shared_ptr<WlrVirtualInputPoster> WlrVirtualInputPoster::open(const std::string& displayName) {
    auto translator = std::make_unique<WlrInputTranslator>();
    const auto keymap = translator->keymap();
    if (!keymap) {
        AgentLog::shared().add("[điều khiển] Không dựng được sơ đồ phím cho bàn phím ảo: không thể điều khiển từ xa.");
        return nullptr;
    }
    auto devices = WlrVirtualDevices::open(displayName, *keymap);
    if (!devices) return nullptr;
    return std::shared_ptr<WlrVirtualInputPoster>(new WlrVirtualInputPoster(std::move(devices), std::move(translator)));
}

WlrVirtualInputPoster::WlrVirtualInputPoster(std::unique_ptr<WlrVirtualDevices> devices,
                                             std::unique_ptr<WlrInputTranslator> translator) {
    thread_ = std::thread([devices = std::move(devices), translator = std::move(translator), channel = channel_]() mutable {
        run(*devices, *translator, *channel);
        devices->send(translator->releaseAll(nowMs()));
        devices.reset();
        {
            std::lock_guard guard(channel->lock);
            channel->done = true;
        }
        channel->finished.notify_all();
    });
}

WlrVirtualInputPoster::~WlrVirtualInputPoster() {
    releaseAll();
    std::unique_lock guard(channel_->lock);
    channel_->closing = true;
    channel_->wake.notify_one();
    const bool done = channel_->finished.wait_for(guard, closeTimeout, [this] { return channel_->done; });
    guard.unlock();
    if (done) {
        thread_.join();
    } else {
        AgentLog::shared().add("[điều khiển] Màn hình Wayland không nhận hết thao tác điều khiển còn lại khi đóng.");
        thread_.detach();
    }
}

void WlrVirtualInputPoster::post(const InputEvent& event) { push(event); }

void WlrVirtualInputPoster::setOutputs(const std::vector<WaylandOutput>& outputs) { push(layoutBox(outputs)); }

DisplayRect WlrVirtualInputPoster::layoutBox(const std::vector<WaylandOutput>& outputs) {
    if (outputs.empty()) return {};
    std::int64_t left = outputs.front().x, top = outputs.front().y, right = left, bottom = top;
    for (const WaylandOutput& o : outputs) {
        left = std::min(left, o.x);
        top = std::min(top, o.y);
        right = std::max(right, o.x + o.width);
        bottom = std::max(bottom, o.y + o.height);
    }
    return {static_cast<double>(left), static_cast<double>(top), static_cast<double>(right - left),
            static_cast<double>(bottom - top)};
}

// Control has ended: the staff side's input that still waits goes no further.
void WlrVirtualInputPoster::releaseAll() {
    {
        std::lock_guard guard(channel_->lock);
        std::erase_if(channel_->commands, [](const Queued& q) { return std::holds_alternative<InputEvent>(q.command); });
        channel_->commands.push_back({ReleaseAll{}, std::chrono::steady_clock::now()});
        ++channel_->drops;
    }
    channel_->wake.notify_all();
}

void WlrVirtualInputPoster::push(Command command) {
    {
        std::lock_guard guard(channel_->lock);
        channel_->commands.push_back({std::move(command), std::chrono::steady_clock::now()});
    }
    channel_->wake.notify_one();
}

void WlrVirtualInputPoster::run(WlrVirtualDevices& devices, WlrInputTranslator& translator, Channel& channel) {
    std::unique_lock guard(channel.lock);
    for (;;) {
        channel.wake.wait(guard, [&] { return !channel.commands.empty() || channel.closing; });
        if (channel.commands.empty()) return;
        Queued queued = std::move(channel.commands.front());
        channel.commands.pop_front();
        Command& next = queued.command;
        if (auto* box = std::get_if<DisplayRect>(&next)) {
            translator.setLayout(*box);
            continue;
        }
        if (std::holds_alternative<ReleaseAll>(next)) {
            guard.unlock();
            devices.send(translator.releaseAll(nowMs()));
            devices.sync();
            guard.lock();
            continue;
        }
        // Events sent to devices younger than the settle time are lost; waiting for it here, a release
        // still drops the event.
        const std::uint64_t drops = channel.drops;
        channel.wake.wait_until(guard, devices.readyAt(), [&] { return channel.drops != drops || channel.closing; });
        if (channel.drops != drops || channel.closing) continue;
        if (isLateText(next, queued.at)) continue;
        guard.unlock();
        devices.send(translator.translate(std::get<InputEvent>(next), nowMs()));
        guard.lock();
    }
}

}  // namespace ondrava
