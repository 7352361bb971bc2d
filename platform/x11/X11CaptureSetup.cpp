/*
 * Wires up one screen capturer for an X11 display: a new capture thread, an X11 backend that works
 * on that thread, and a JPEG encoder drawing on the shared band pool, all handed to
 * ScreenCapturer::create.
 */
#include "platform/x11/X11CaptureSetup.h"

#include "app/screen/CaptureThread.h"
#include "app/screen/SplicingJpegEncoder.h"
#include "platform/x11/X11CaptureBackend.h"

namespace ondrava {

std::shared_ptr<ScreenCapturer> makeX11ScreenCapturer(std::shared_ptr<MainQueue> mainQueue,
                                                      const std::string& displayName) {
    auto captureQueue = std::make_shared<CaptureThread>();
    auto backend = std::make_shared<X11CaptureBackend>(captureQueue, displayName);
    return ScreenCapturer::create(std::move(mainQueue), std::move(captureQueue), std::move(backend),
                                  std::make_shared<SplicingJpegEncoder>(&BandPool::shared()));
}

}  // namespace ondrava
