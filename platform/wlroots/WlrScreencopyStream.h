// One capture of a wlroots output: startCapture/stopCapture/updateConfiguration on the main thread; the
// copies are asked for on the Wayland connection's thread and turned into frames on the capture queue,
// paced by the configured interval. After the first, a copy completes only when the output changed, so a
// still screen costs nothing and gives no frame. Once stopCapture has returned no frame and no stop report
// follow.
#pragma once

#include <memory>

#include "app/base/MainQueue.h"
#include "app/screen/CaptureBackend.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wlroots/WlrScreencopyCaptureBackend.h"

namespace ondrava {

// The error of a stream or a listing whose compositor connection is gone.
CaptureError wlrConnectionLost();

class WlrScreencopyStream final : public CaptureStream {
public:
    WlrScreencopyStream(std::shared_ptr<MainQueue> captureQueue, std::shared_ptr<WaylandConnection> connection,
                        const CaptureFilter& filter, const StreamConfiguration& configuration, StreamOutput output,
                        const WlrCoverFinders& ownWindows);
    ~WlrScreencopyStream() override;
    WlrScreencopyStream(const WlrScreencopyStream&) = delete;
    WlrScreencopyStream& operator=(const WlrScreencopyStream&) = delete;

    void startCapture(std::function<void(std::optional<CaptureError>)> done) override;
    void stopCapture() override;
    void updateConfiguration(const StreamConfiguration& configuration) override;

    class Worker;

private:
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Worker> worker_;
};

}  // namespace ondrava
