// One capture of an X11 monitor: startCapture/stopCapture/updateConfiguration on the main thread; the
// grabbing, scaling and frame delivery run on the capture queue, paced by the configured interval.
// Frames of an unchanged screen are not delivered; a screen without change hints is grabbed at least
// every 2 seconds. Once stopCapture has returned no frame and no stop report follow.
#pragma once

#include <memory>

#include "app/base/MainQueue.h"
#include "app/screen/CaptureBackend.h"
#include "platform/x11/X11CaptureContext.h"

namespace ondrava {

class X11CaptureStream final : public CaptureStream {
public:
    static constexpr Duration forcedGrabEvery = std::chrono::seconds(2);

    X11CaptureStream(std::shared_ptr<MainQueue> captureQueue, std::shared_ptr<X11CaptureContext> context,
                     const CaptureFilter& filter, const StreamConfiguration& configuration, StreamOutput output);
    ~X11CaptureStream() override;
    X11CaptureStream(const X11CaptureStream&) = delete;
    X11CaptureStream& operator=(const X11CaptureStream&) = delete;

    void startCapture(std::function<void(std::optional<CaptureError>)> done) override;
    void stopCapture() override;
    void updateConfiguration(const StreamConfiguration& configuration) override;

    class Worker;

private:
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Worker> worker_;
};

}  // namespace ondrava
