// The adapters of a Wayland desktop that shares its screen and input through the desktop portals (GNOME,
// KDE). Main thread only.
#pragma once

#include <optional>

#include "agent/PlatformServices.h"

namespace ondrava {

// Absent, with one log line, when the session bus or the portals cannot be reached.
std::optional<PlatformServices> openPortalPlatform(const PlatformContext& context);

}  // namespace ondrava
