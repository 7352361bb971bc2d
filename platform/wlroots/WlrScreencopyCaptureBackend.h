// The screen source of a wlroots compositor (sway and its kin): its outputs, copied through
// zwlr_screencopy_manager_v1 over a shared Wayland connection. Called on the main thread as its port says;
// frames are made on the capture queue, which must be the queue the screen capturer was made with.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/base/MainQueue.h"
#include "app/screen/CaptureBackend.h"
#include "platform/wayland/WaylandConnection.h"

namespace ondrava {

// The compositor draws every window into its copies, ours too. A cover finder tells, on the capture queue,
// which rectangles of an area (layout coordinates) the windows of the given processes cover now, so that
// they can be painted over; the factory makes one per stream, on the capture queue, where it is also let go.
using WlrCoverFinder = std::function<std::vector<GlobalRect>(const GlobalRect& area)>;
using WlrCoverFinders = std::function<WlrCoverFinder(const std::vector<std::int64_t>& processIds)>;

class WlrScreencopyCaptureBackend final : public CaptureBackend {
public:
    WlrScreencopyCaptureBackend(std::shared_ptr<MainQueue> captureQueue, std::shared_ptr<WaylandConnection> connection,
                                WlrCoverFinders ownWindows = {});

    void content(ContentDone done) override;
    std::variant<std::shared_ptr<CaptureStream>, CaptureError> makeStream(const CaptureFilter& filter,
                                                                         const StreamConfiguration& configuration,
                                                                         StreamOutput output) override;

private:
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<WaylandConnection> connection_;
    WlrCoverFinders ownWindows_;
};

}  // namespace ondrava
