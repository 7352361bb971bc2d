// Turns one display into a stream of JPEG frames for the send function. Its operations, displays() and
// current() belong to the main thread; frame work runs on the capture queue (see FramePipeline). Made
// with create(): the callbacks it hands out hold it weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/base/MainQueue.h"
#include "app/screen/CaptureBackend.h"
#include "app/screen/CaptureError.h"
#include "app/screen/Display.h"
#include "app/screen/FramePipeline.h"
#include "app/screen/ImageEncoder.h"

namespace ondrava {

class ScreenCapturer : public std::enable_shared_from_this<ScreenCapturer> {
public:
    using SendFunction = FramePipeline::SendFunction;
    using StoppedFunction = FramePipeline::StoppedFunction;
    using StartDone = std::function<void(std::variant<Display, CaptureError>)>;
    using SwitchDone = std::function<void(std::optional<Display>)>;

    static constexpr const char* errorDomain = "capture";

    // captureQueue is the serial queue the backend delivers frames on.
    static std::shared_ptr<ScreenCapturer> create(std::shared_ptr<MainQueue> mainQueue,
                                                  std::shared_ptr<MainQueue> captureQueue,
                                                  std::shared_ptr<CaptureBackend> backend,
                                                  std::shared_ptr<ImageEncoder> encoder);
    ~ScreenCapturer();
    ScreenCapturer(const ScreenCapturer&) = delete;
    ScreenCapturer& operator=(const ScreenCapturer&) = delete;

    // Called on the capture queue with each frame message; true when the transport accepted it.
    void setSend(SendFunction send);
    // Told "capture_stopped" when the stream stops by itself; called on the thread that noticed it.
    void setOnStopped(StoppedFunction onStopped);

    // Stores the settings as given (the caller brings them into range) and opens the display at `monitor`,
    // clamped to the list. done runs on the main thread.
    void start(std::int64_t monitor, double fps, std::int64_t maxWidth, double quality, StartDone done);
    // Stops the running stream and opens another display with the stored settings; done gets absent on
    // any failure. A later start, switchDisplay or stop supersedes an open still under way: its done then
    // gets an error (absent for a switch) and no stream of it is left running.
    void switchDisplay(std::int64_t index, SwitchDone done);
    // Stores maxWidth in 640..1920 and quality in 0.4..0.85 (each only when given) and reconfigures a
    // running stream.
    void update(std::optional<std::int64_t> maxWidth, std::optional<double> quality);
    void stop();

    const std::vector<Display>& displays() const { return displays_; }
    const std::optional<Display>& current() const { return current_; }
    double fps() const { return fps_; }
    std::int64_t maxWidth() const { return maxWidth_; }
    double quality() const { return quality_; }

private:
    ScreenCapturer(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<MainQueue> captureQueue,
                   std::shared_ptr<CaptureBackend> backend, std::shared_ptr<ImageEncoder> encoder);

    void open(std::int64_t monitor, StartDone done);
    void opened(std::uint64_t generation, std::int64_t monitor, std::optional<ShareableContent> content,
                std::optional<CaptureError> error, StartDone done);
    void started(const std::shared_ptr<CaptureStream>& startedStream, const Display& display,
                 std::optional<CaptureError> error, const StartDone& done);
    void stopStream();
    void setCurrent(std::optional<Display> current);
    void setStream(std::shared_ptr<CaptureStream> stream);

    const std::shared_ptr<MainQueue> mainQueue_;
    const std::shared_ptr<MainQueue> captureQueue_;
    const std::shared_ptr<CaptureBackend> backend_;
    const std::shared_ptr<FramePipeline> pipeline_;

    std::vector<Display> displays_;
    std::optional<Display> current_;
    std::shared_ptr<CaptureStream> stream_;
    // Counts opens and stops: an open whose number is no longer the latest was superseded.
    std::uint64_t generation_ = 0;
    double fps_ = 2.0;
    std::int64_t maxWidth_ = 1280;
    double quality_ = 0.62;
};

}  // namespace ondrava
