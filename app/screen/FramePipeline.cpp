/*
 * handleFrame drops frames of any stream but the published one, encodes the rest and keeps the
 * result as last_ before passing it to sendImage. sendImage numbers the frame, builds the message
 * and records when a send was accepted. A timer set by startKeyframes calls tick each second to
 * resend last_ once nothing was accepted for about three seconds. Setters write under lock_, and
 * readers take a whole copy through published(), so one frame never sees half an update.
 */
#include "app/screen/FramePipeline.h"

#include <algorithm>

#include "agent_core/screen/FrameCodec.h"
#include "app/base/FrameStamps.h"
#include "app/session/AgentLog.h"

namespace ondrava {

FramePipeline::FramePipeline(MainQueue& captureQueue, std::shared_ptr<ImageEncoder> encoder)
    : queue_(captureQueue), encoder_(std::move(encoder)) {}

void FramePipeline::setSend(SendFunction send) {
    std::lock_guard guard(lock_);
    published_.send = std::move(send);
}

void FramePipeline::setOnStopped(StoppedFunction onStopped) {
    std::lock_guard guard(lock_);
    published_.onStopped = std::move(onStopped);
}

void FramePipeline::setCurrent(std::optional<Display> current, std::int64_t displayCount) {
    std::lock_guard guard(lock_);
    published_.current = std::move(current);
    published_.displayCount = displayCount;
}

void FramePipeline::setQuality(double quality) {
    std::lock_guard guard(lock_);
    published_.quality = quality;
}

void FramePipeline::setStream(const CaptureStream* stream) {
    std::lock_guard guard(lock_);
    published_.stream = stream;
}

FramePipeline::Published FramePipeline::published() const {
    std::lock_guard guard(lock_);
    return published_;
}

void FramePipeline::handleFrame(const CaptureStream& from, const CapturedImage& image) {
    const TimePoint started = queue_.now();
    const Published settings = published();
    // Frames of a stream that was stopped or replaced may still be on their way: they are not ours.
    if (settings.stream != &from) return;
    if (!encoder_ || !image.pixels || image.width <= 0 || image.height <= 0) return;

    auto jpeg = encoder_->encode(image, settings.quality);
    if (!jpeg) return;
    // Above 1.5 MB, a second encode at quality 0.4 is tried; if it fails, the first, larger JPEG
    // is still sent.
    if (jpeg->size() > fallbackAboveBytes) {
        if (auto smaller = encoder_->encode(image, fallbackQuality)) jpeg = std::move(smaller);
    }
    FrameStamps::mark(FrameStamps::Stage::encode);
    // Stored before sending, so a tick can resend it even when this send was refused or no display
    // was current.
    last_ = LastImage{*jpeg, image.width, image.height};
    const double produceMs = std::chrono::duration<double, std::milli>(queue_.now() - started).count();
    sendImage(*jpeg, image.width, image.height, produceMs);
}

void FramePipeline::sendImage(const std::string& jpeg, std::int64_t width, std::int64_t height, double produceMs) {
    const Published settings = published();
    // With no current display nothing is sent, and seq_ is not advanced.
    if (!settings.current) return;
    const std::int64_t seq = ++seq_;
    // A display count of 0 is reported as 1 monitor.
    const std::int64_t monitors = std::max<std::int64_t>(settings.displayCount, 1);
    const double nowMs = std::chrono::duration<double, std::milli>(queue_.wallNow().time_since_epoch()).count();
    const auto header = FrameCodec::header(seq, width, height, settings.current->index, monitors, nowMs, produceMs);
    auto message = FrameCodec::build(header, jpeg);
    if (!message || !settings.send) return;
    FrameStamps::mark(FrameStamps::Stage::framed);
    const bool accepted = settings.send(std::move(*message));
    FrameStamps::handedOver(seq, accepted);
    // Only accepted sends reset the resend clock, so after a refused frame the next tick resends.
    if (accepted) lastSentAt_ = queue_.now();
}

void FramePipeline::startKeyframes() {
    // The timer holds a weak pointer, so a tick that runs after the pipeline is released does
    // nothing and does not keep it alive.
    keyTimer_ = queue_.every(keyframeTick, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tick();
    });
}

void FramePipeline::tick() {
    if (!last_) return;
    // Example: after a send at t=0, the ticks at 1 s and 2 s return here, and a tick at 2.95 s or
    // later resends. Resent images report a produce time of 0.
    if (lastSentAt_ && queue_.now() - *lastSentAt_ < resendAfter - resendSlack) return;
    const LastImage image = *last_;
    sendImage(image.jpeg, image.width, image.height, 0);
}

void FramePipeline::stopKeyframes() {
    keyTimer_.cancel();
    // With last_ cleared, tick has nothing to resend until a new frame is encoded.
    last_.reset();
}

void FramePipeline::streamStopped(const CaptureError& error) {
    AgentLog::shared().add("[màn hình] Chụp màn hình dừng: " + error.description);
    const auto onStopped = published().onStopped;
    // The owner is told only when an onStopped was set; the log entry is written either way.
    if (onStopped) onStopped("capture_stopped");
}

}  // namespace ondrava
