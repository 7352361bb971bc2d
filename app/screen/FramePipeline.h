// The capture-queue half of the screen capturer: encodes captured images, numbers and frames them, hands
// them to the send function and resends the last image when nothing was accepted for a while. Frame work,
// keyframes and seq/last/lastSentAt live on the capture queue; the published settings (current display,
// display count, quality, send, stream, onStopped) are written by the main thread under a lock. Shared by
// the capturer and the callbacks it gives the backend, so it may be released on either thread; the capture
// queue it runs on outlives it (the capturer owns the queue, and queued work dies with the queue).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/MainQueue.h"
#include "app/screen/CaptureBackend.h"
#include "app/screen/Display.h"
#include "app/screen/ImageEncoder.h"

namespace ondrava {

class FramePipeline : public std::enable_shared_from_this<FramePipeline> {
public:
    using SendFunction = std::function<bool(std::string)>;
    using StoppedFunction = std::function<void(const std::string& reason)>;

    static constexpr std::size_t fallbackAboveBytes = 1500000;
    static constexpr double fallbackQuality = 0.4;
    static constexpr Duration keyframeTick = std::chrono::seconds(1);
    static constexpr Duration resendAfter = std::chrono::seconds(3);
    // Ticks arrive a little late and a send takes a moment; without this slack a still screen would go out
    // every fourth tick instead of every third.
    static constexpr Duration resendSlack = std::chrono::milliseconds(50);

    FramePipeline(MainQueue& captureQueue, std::shared_ptr<ImageEncoder> encoder);

    // Any thread.
    void setSend(SendFunction send);
    void setOnStopped(StoppedFunction onStopped);
    void setCurrent(std::optional<Display> current, std::int64_t displayCount);
    void setQuality(double quality);
    void setStream(const CaptureStream* stream);

    // Capture queue.
    void handleFrame(const CaptureStream& from, const CapturedImage& image);
    void startKeyframes();
    void stopKeyframes();

    // Any thread: the stream ended by itself.
    void streamStopped(const CaptureError& error);

private:
    struct LastImage {
        std::string jpeg;
        std::int64_t width = 0;
        std::int64_t height = 0;
    };
    struct Published {
        std::optional<Display> current;
        std::int64_t displayCount = 0;
        double quality = 0.62;
        SendFunction send;
        StoppedFunction onStopped;
        const CaptureStream* stream = nullptr;
    };

    Published published() const;
    void sendImage(const std::string& jpeg, std::int64_t width, std::int64_t height, double produceMs);
    void tick();

    MainQueue& queue_;
    const std::shared_ptr<ImageEncoder> encoder_;

    mutable std::mutex lock_;
    Published published_;

    // Capture queue only.
    std::int64_t seq_ = 0;
    std::optional<LastImage> last_;
    std::optional<TimePoint> lastSentAt_;  // absent: the distant past
    Timer keyTimer_;
};

}  // namespace ondrava
