// The screen source of an X11 desktop: RandR 1.5 monitors, grabbed over the capture thread's own X
// connection. Called on the main thread as its port says; all X work is queued onto the capture queue,
// which must be the queue the screen capturer was made with.
#pragma once

#include <memory>
#include <string>

#include "app/base/MainQueue.h"
#include "app/screen/CaptureBackend.h"
#include "platform/x11/X11CaptureContext.h"

namespace ondrava {

class X11CaptureBackend final : public CaptureBackend {
public:
    // displayName empty: the DISPLAY of the environment.
    explicit X11CaptureBackend(std::shared_ptr<MainQueue> captureQueue, std::string displayName = {});
    ~X11CaptureBackend() override;
    X11CaptureBackend(const X11CaptureBackend&) = delete;
    X11CaptureBackend& operator=(const X11CaptureBackend&) = delete;

    void content(ContentDone done) override;
    std::variant<std::shared_ptr<CaptureStream>, CaptureError> makeStream(const CaptureFilter& filter,
                                                                         const StreamConfiguration& configuration,
                                                                         StreamOutput output) override;

private:
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<X11CaptureContext> context_;
};

}  // namespace ondrava
