// Platform words of an imaginary desktop, each recognisable, so a test sees which one reached the customer.
// Immutable; any thread.
#pragma once

#include "app/base/PlatformTexts.h"

namespace ondrava {

class FakePlatformTexts : public PlatformTexts {
public:
    std::string systemName() const override { return "Hệ Thử"; }
    std::string permissionsHeading() const override { return "Quyền của Hệ Thử"; }
    std::string controlPermission() const override { return "Điều khiển thử (để nhân viên điều khiển)"; }
    std::string firstUse() const override { return "Lần đầu trên Hệ Thử."; }
    std::string screenCaptureMissing() const override { return "[màn hình] Hệ Thử không cho ghi màn hình."; }
    std::string controlNotAllowed(const std::string& viewer) const override {
        return "[điều khiển] " + viewer + " không được điều khiển trên Hệ Thử.";
    }
    Help screenCaptureHelp() const override { return {"Ghi trên Hệ Thử", "Cách bật ghi trên Hệ Thử."}; }
    Help controlHelp() const override { return {"Điều khiển trên Hệ Thử", "Cách bật điều khiển trên Hệ Thử."}; }
};

}  // namespace ondrava
