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
    : queue_(std::move(queue)) {
    thread_ = std::thread([writer = std::move(writer), channel = channel_]() mutable {
        run(*writer, *channel);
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

void XTestEventPoster::releaseAll() { push(ReleaseAll{}); }

void XTestEventPoster::push(Command command) {
    {
        std::lock_guard guard(channel_->lock);
        channel_->commands.push_back(std::move(command));
    }
    channel_->wake.notify_one();
}

void XTestEventPoster::run(XTestEventWriter& writer, Channel& channel) {
    std::unique_lock guard(channel.lock);
    for (;;) {
        channel.wake.wait(guard, [&] { return !channel.commands.empty() || channel.closing; });
        if (channel.commands.empty()) return;
        const Command command = std::move(channel.commands.front());
        channel.commands.pop_front();
        guard.unlock();
        std::visit(Runner{writer}, command);
        guard.lock();
    }
}

}  // namespace ondrava
