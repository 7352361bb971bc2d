// The words of a wlroots desktop (sway and its kin): nothing asks the customer before the screen is shared or
// controlled, so what is missing is something the compositor does not offer. Immutable; safe on any thread.
#pragma once

#include "app/base/PlatformTexts.h"

namespace ondrava {

class WlrootsPlatformTexts final : public PlatformTexts {
public:
    std::string systemName() const override;
    std::string permissionsHeading() const override;
    std::string controlPermission() const override;
    std::string firstUse() const override;
    std::string screenCaptureMissing() const override;
    std::string controlNotAllowed(const std::string& viewer) const override;
    Help screenCaptureHelp() const override;
    Help controlHelp() const override;
};

}  // namespace ondrava
