/*
 * Lists the monitors and creates streams for an X11 desktop. Every X request runs on the capture
 * queue through a shared X11CaptureContext. The streams share that context, so the one connection
 * is reused and reopened after the server is lost.
 */
#include "platform/x11/X11CaptureBackend.h"

#include <unistd.h>

#include "platform/x11/X11CaptureStream.h"
#include "platform/x11/X11Monitors.h"

namespace ondrava {

X11CaptureBackend::X11CaptureBackend(std::shared_ptr<MainQueue> captureQueue, std::string displayName)
    : queue_(std::move(captureQueue)), context_(std::make_shared<X11CaptureContext>(std::move(displayName))) {}

// Moving the context into the posted task means this reference is released on the capture queue,
// not on the main thread.
X11CaptureBackend::~X11CaptureBackend() {
    // The connection belongs to the capture queue: it is closed there.
    queue_->post([context = std::move(context_)] {});
}

void X11CaptureBackend::content(ContentDone done) {
    // The lambda holds its own copy of the context, which keeps it alive even if the backend is
    // destroyed before the task runs. done is called on the capture queue.
    queue_->post([context = context_, done = std::move(done)] {
        auto opened = context->connection();
        if (auto* error = std::get_if<CaptureError>(&opened)) return done(std::nullopt, *error);
        const auto& connection = std::get<std::shared_ptr<X11CaptureConnection>>(opened);
        const auto monitors = readX11Monitors(connection->display());
        // An empty result from readX11Monitors maps to the same code 2 that open uses for a
        // missing RandR 1.5.
        if (!monitors) return done(std::nullopt, CaptureError{"x11", 2, "Máy chủ X không có RandR 1.5."});
        done(shareableContent(*monitors, getpid()), std::nullopt);
    });
}

std::variant<std::shared_ptr<CaptureStream>, CaptureError> X11CaptureBackend::makeStream(
    const CaptureFilter& filter, const StreamConfiguration& configuration, StreamOutput output) {
    // No error is returned here. The stream gets the same queue and context and opens the
    // connection only when it needs it.
    return std::make_shared<X11CaptureStream>(queue_, context_, filter, configuration, std::move(output));
}

}  // namespace ondrava
