// A wlroots compositor's outputs as the capture lists them: pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/screen/CaptureBackend.h"
#include "platform/wayland/WaylandOutput.h"

namespace ondrava {

// The outputs as displays to capture. Global coordinates are the compositor's logical layout (the space
// of its pointer and of Xwayland); the main display is the one at the layout's origin, none when no output
// lies there. The pixel size is the current mode's, turned as the output is.
ShareableContent wlrShareableContent(const std::vector<WaylandOutput>& outputs, std::int64_t ownProcessId);

std::optional<WaylandOutput> wlrOutputById(const std::vector<WaylandOutput>& outputs, std::uint32_t id);

}  // namespace ondrava
