#include "platform/x11/XTestEventPoster.h"

#include <utility>

#include "app/session/AgentLog.h"

namespace ondrava {

struct XTestEventPoster::Runner {
    XTestEventWriter& writer;

    void operator()(const InputEvent& event) const { writer.post(event); }
    void operator()(ReleaseAll) const { writer.releaseAll(); }
    void operator()(EndKeyBurst) const { writer.endKeyBurst(); }
};

std::shared_ptr<XTestEventPoster> XTestEventPoster::open(std::shared_ptr<MainQueue> queue,
                                                         const std::string& displayName) {
    auto writer = XTestEventWriter::open(displayName);
    if (!writer) return nullptr;
    return std::shared_ptr<XTestEventPoster>(new XTestEventPoster(std::move(writer), std::move(queue)));
}

XTestEventPoster::XTestEventPoster(std::unique_ptr<XTestEventWriter> writer, std::shared_ptr<MainQueue> queue)
    : queue_(std::move(queue)), hold_(writer->hold()) {
    thread_ = std::thread([writer = std::move(writer), hold = hold_, channel = channel_]() mutable {
        run(*writer, *hold, *channel);
        writer.reset();
        {
            std::lock_guard guard(channel->lock);
            channel->done = true;
        }
        channel->finished.notify_all();
    });
}

XTestEventPoster::~XTestEventPoster() {
    restoreTimer_.cancel();
    releaseAll();
    std::unique_lock guard(channel_->lock);
    channel_->closing = true;
    channel_->wake.notify_one();
    const bool done = channel_->finished.wait_for(guard, closeTimeout, [this] { return channel_->done; });
    guard.unlock();
    if (done) {
        thread_.join();
    } else {
        AgentLog::shared().add("[điều khiển] Màn hình X không nhận hết thao tác điều khiển còn lại khi đóng.");
        thread_.detach();
    }
}

void XTestEventPoster::post(const InputEvent& event) {
    push(event);
    if (std::holds_alternative<KeyEvent>(event)) {
        restoreTimer_ = queue_->after(restoreDelay, [this] { push(EndKeyBurst{}); });
    }
}

// Control has ended: the staff side's input that still waits goes no further, neither what is queued nor
// what the thread is holding back or writing now. Only the housekeeping of key bursts stays.
void XTestEventPoster::releaseAll() {
    {
        std::lock_guard guard(channel_->lock);
        std::erase_if(channel_->commands,
                      [](const Queued& q) { return std::holds_alternative<InputEvent>(q.command); });
        channel_->commands.push_back({ReleaseAll{}, XTestHold::Clock::now()});
        // Under the channel's lock, so that the thread cannot take the release before the drop.
        hold_->drop();
    }
    channel_->wake.notify_one();
}

void XTestEventPoster::push(Command command) {
    {
        std::lock_guard guard(channel_->lock);
        channel_->commands.push_back({std::move(command), XTestHold::Clock::now()});
    }
    channel_->wake.notify_one();
}

void XTestEventPoster::run(XTestEventWriter& writer, XTestHold& hold, Channel& channel) {
    std::unique_lock guard(channel.lock);
    for (;;) {
        channel.wake.wait(guard, [&] { return !channel.commands.empty() || channel.closing; });
        if (channel.commands.empty()) return;
        const Queued next = std::move(channel.commands.front());
        channel.commands.pop_front();
        // Everything dropped lay before this release; from here on input is written again.
        if (std::holds_alternative<ReleaseAll>(next.command)) hold.resume();
        guard.unlock();
        hold.queuedAt(next.at);
        std::visit(Runner{writer}, next.command);
        guard.lock();
    }
}

}  // namespace ondrava
