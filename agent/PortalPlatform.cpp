#include "agent/PortalPlatform.h"

#include "app/session/AgentLog.h"

namespace ondrava {

std::optional<PlatformServices> openPortalPlatform(const PlatformContext&) {
    AgentLog::shared().add("[lỗi] Chưa ghi được màn hình trên phiên Wayland này.");
    return std::nullopt;
}

}  // namespace ondrava
