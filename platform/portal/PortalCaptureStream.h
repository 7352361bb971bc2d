// One capture of a portal monitor stream: startCapture/stopCapture/updateConfiguration on the main thread;
// the PipeWire stream is connected, and its pictures are erased of our windows, scaled and delivered, on the
// capture queue. The compositor sends pictures only when the screen changes; they are delivered at most
// once per configured interval (a picture that comes sooner waits for the rest of it) and never when the
// scaled image is unchanged. Once stopCapture has returned no frame and no stop report follow.
#pragma once

#include <memory>

#include "app/base/MainQueue.h"
#include "app/screen/CaptureBackend.h"
#include "platform/portal/PortalShare.h"
#include "platform/portal/XwaylandView.h"

namespace ondrava {

class PortalCaptureStream final : public CaptureStream {
public:
    // `area`: where the node's monitor lies on the desktop. onStop runs on the main thread when the stream
    // is stopped (or destroyed) the first time.
    PortalCaptureStream(std::shared_ptr<MainQueue> captureQueue, std::shared_ptr<PortalShare> share,
                        std::uint32_t node, const GlobalRect& area, std::shared_ptr<XwaylandView> xwayland,
                        const StreamConfiguration& configuration, StreamOutput output,
                        std::function<void()> onStop = {});
    ~PortalCaptureStream() override;
    PortalCaptureStream(const PortalCaptureStream&) = delete;
    PortalCaptureStream& operator=(const PortalCaptureStream&) = delete;

    void startCapture(std::function<void(std::optional<CaptureError>)> done) override;
    void stopCapture() override;
    void updateConfiguration(const StreamConfiguration& configuration) override;

    class Worker;

private:
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Worker> worker_;
    std::function<void()> onStop_;  // main thread, once, when stopped
};

}  // namespace ondrava
