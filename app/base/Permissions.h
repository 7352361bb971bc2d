// Port to the desktop's checks of the two rights the agent needs: to record the screen (to be viewed) and to
// post input events (to be controlled). Main thread only; shared by whoever checks (coordinator, main window).
#pragma once

namespace ondrava {

class Permissions {
public:
    virtual ~Permissions() = default;

    // Whether the screen may be recorded now; never asks the customer.
    virtual bool screenCaptureGranted() = 0;
    // Asks the desktop to let the customer grant screen recording, where the desktop can ask.
    virtual void requestScreenCapture() = 0;
    // Whether input events may be posted; with prompt, the desktop is asked to let the customer grant it
    // where it is missing.
    virtual bool accessibilityTrusted(bool prompt) = 0;
};

}  // namespace ondrava
