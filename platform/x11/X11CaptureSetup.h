// Builds the screen capturer of an X11 desktop with its own capture thread, X connection and JPEG
// encoder. Called on the main thread; the result belongs to the caller (the screen share coordinator).
#pragma once

#include <memory>
#include <string>

#include "app/base/MainQueue.h"
#include "app/screen/ScreenCapturer.h"

namespace ondrava {

// displayName empty: the DISPLAY of the environment.
std::shared_ptr<ScreenCapturer> makeX11ScreenCapturer(std::shared_ptr<MainQueue> mainQueue,
                                                      const std::string& displayName = {});

}  // namespace ondrava
