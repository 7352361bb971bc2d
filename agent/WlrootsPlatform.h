// The adapters of a wlroots compositor (sway and its kin), which offers capture and input protocols of its
// own with no system dialog. Main thread only.
#pragma once

#include <optional>

#include "agent/PlatformServices.h"

namespace ondrava {

// Absent when the compositor does not offer both screen copying and a virtual pointer.
std::optional<PlatformServices> openWlrootsPlatform(const PlatformContext& context);

}  // namespace ondrava
