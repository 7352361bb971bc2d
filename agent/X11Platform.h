// The adapters of an X11 desktop. Main thread only.
#pragma once

#include "agent/PlatformServices.h"
#include "app/screen/CaptureThread.h"

namespace ondrava {

// Never fails: what the X server lacks is reported through the permission rows and the log.
PlatformServices openX11Platform(const PlatformContext& context);

}  // namespace ondrava
