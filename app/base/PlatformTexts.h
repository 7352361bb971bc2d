// Port to the words that depend on the desktop the agent runs on: its name, what it calls the rights the
// agent needs, and what the customer can do when one is missing. Immutable; safe on any thread, shared by
// whoever shows or logs them.
#pragma once

#include <string>

namespace ondrava {

class PlatformTexts {
public:
    virtual ~PlatformTexts() = default;

    struct Help {
        std::string title;
        std::string text;
    };

    // The system's name in the ready line, the copied log's header and the support code's device label.
    virtual std::string systemName() const = 0;
    // The heading above the two permission rows.
    virtual std::string permissionsHeading() const = 0;
    // The second permission row after its mark: what lets the staff member control the machine.
    virtual std::string controlPermission() const = 0;
    // Logged at start when the screen cannot be recorded.
    virtual std::string firstUse() const = 0;
    // Logged when a start request finds that the screen cannot be recorded.
    virtual std::string screenCaptureMissing() const = 0;
    // Logged when viewer asks for control that the desktop does not allow.
    virtual std::string controlNotAllowed(const std::string& viewer) const = 0;
    // Shown by the permission rows' "Mở cài đặt" buttons.
    virtual Help screenCaptureHelp() const = 0;
    virtual Help controlHelp() const = 0;
};

}  // namespace ondrava
