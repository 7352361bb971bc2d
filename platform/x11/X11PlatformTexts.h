// The words of an X11 desktop: both rights come with the X server (its capture and XTEST extensions), so
// there is nothing the customer can switch on; what is missing is the graphical session's doing, and the
// staff member is the one to tell. Immutable; safe on any thread.
#pragma once

#include "app/base/PlatformTexts.h"

namespace ondrava {

class X11PlatformTexts final : public PlatformTexts {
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
