// The words of a Wayland desktop: the system itself asks the customer before the screen is shared or
// controlled, so the texts say what to press when it asks. Immutable; safe on any thread.
#pragma once

#include "app/base/PlatformTexts.h"

namespace ondrava {

class WaylandPlatformTexts final : public PlatformTexts {
public:
    std::string systemName() const override;
    std::string permissionsHeading() const override;
    std::string controlPermission() const override;
    std::string firstUse() const override;
    // Before the system's control dialog opens.
    std::string controlDialogComing() const;
    std::string screenCaptureMissing() const override;
    std::string controlNotAllowed(const std::string& viewer) const override;
    Help screenCaptureHelp() const override;
    Help controlHelp() const override;
};

}  // namespace ondrava
