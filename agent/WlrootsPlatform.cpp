#include "agent/WlrootsPlatform.h"

namespace ondrava {

std::optional<PlatformServices> openWlrootsPlatform(const PlatformContext&) { return std::nullopt; }

}  // namespace ondrava
