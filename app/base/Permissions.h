// Port to the desktop's checks of the two rights the agent needs: to record the screen (to be viewed) and to
// post input events (to be controlled). Main thread only; shared by whoever checks (coordinator, main window).
#pragma once

#include <functional>

namespace ondrava {

// What a request for the right to post input events came to.
enum class ControlRights {
    // Not allowed: the desktop refuses, or the customer refused or closed the desktop's question.
    declined,
    // Not possible on this desktop whatever the customer does; the desktop's adapter has said why.
    unavailable,
    // Allowed; the screen streams stay as they are.
    granted,
    // Allowed in a new desktop session whose screen streams replace the ones open so far: the capture has
    // to be opened again to follow them. The old streams keep running until they are stopped.
    grantedOnNewStreams,
};

class Permissions {
public:
    using ControlAnswer = std::function<void(ControlRights)>;
    // Takes an open question off the screen; the answer of that request is not given afterwards.
    using Withdraw = std::function<void()>;

    virtual ~Permissions() = default;

    // Whether the screen may be recorded now; never asks the customer.
    virtual bool screenCaptureGranted() = 0;
    // Asks the desktop to let the customer grant screen recording, where the desktop can ask.
    virtual void requestScreenCapture() = 0;
    // Whether input events may be posted; with prompt, the desktop is asked to let the customer grant it
    // where it is missing.
    virtual bool accessibilityTrusted(bool prompt) = 0;
    // Asks for the right to post input events, letting the desktop put its own question to the customer
    // where it has one. answer runs once on the main thread: within this call where the desktop decides at
    // once (as here: the prompting check above), later where the customer is asked.
    virtual Withdraw requestControl(ControlAnswer answer) {
        answer(accessibilityTrusted(true) ? ControlRights::granted : ControlRights::declined);
        return {};
    }
};

}  // namespace ondrava
