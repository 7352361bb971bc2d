// Permissions answered from plain fields, counting what was asked. Test thread only.
#pragma once

#include "app/base/Permissions.h"

namespace ondrava {

class FakePermissions : public Permissions {
public:
    bool screenCaptureGranted() override { return screenCapture; }
    void requestScreenCapture() override { ++screenCaptureRequests; }
    bool accessibilityTrusted(bool prompt) override {
        if (prompt) ++accessibilityPrompts;
        return accessibility;
    }

    bool screenCapture = true;
    bool accessibility = true;
    int screenCaptureRequests = 0;
    int accessibilityPrompts = 0;
};

}  // namespace ondrava
