/*
 * Hands the capture pipeline this compositor's outputs and makes a screencopy stream on request.
 * content() does its work on the capture queue and answers there, either with the connection-lost
 * error or with the outputs and this process's id. makeStream() always returns a stream; whether
 * capture can run is found out when the stream starts.
 */
#include "platform/wlroots/WlrScreencopyCaptureBackend.h"

#include <unistd.h>

#include "platform/wlroots/WlrOutputs.h"
#include "platform/wlroots/WlrScreencopyStream.h"

namespace ondrava {

WlrScreencopyCaptureBackend::WlrScreencopyCaptureBackend(std::shared_ptr<MainQueue> captureQueue,
                                                         std::shared_ptr<WaylandConnection> connection,
                                                         WlrCoverFinders ownWindows)
    : queue_(std::move(captureQueue)), connection_(std::move(connection)), ownWindows_(std::move(ownWindows)) {}

void WlrScreencopyCaptureBackend::content(ContentDone done) {
    queue_->post([connection = connection_, done = std::move(done)] {
        if (connection->lost()) return done(std::nullopt, wlrConnectionLost());
        done(wlrShareableContent(connection->outputs(), getpid()), std::nullopt);
    });
}

std::variant<std::shared_ptr<CaptureStream>, CaptureError> WlrScreencopyCaptureBackend::makeStream(
    const CaptureFilter& filter, const StreamConfiguration& configuration, StreamOutput output) {
    return std::make_shared<WlrScreencopyStream>(queue_, connection_, filter, configuration, std::move(output),
                                                 ownWindows_);
}

}  // namespace ondrava
