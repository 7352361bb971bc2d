#include "agent/DesktopChoice.h"

#include <cstdlib>

namespace ondrava::DesktopChoice {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

DesktopEnvironment fromProcess() {
    return {variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"), variable("DISPLAY")};
}

DesktopKind kind(const DesktopEnvironment& environment) {
    if (environment.waylandDisplay) return DesktopKind::wayland;
    if (environment.sessionType == "wayland") return DesktopKind::wayland;
    return DesktopKind::x11;
}

std::optional<std::string> missingWindowSystem(const DesktopEnvironment& environment) {
    if (kind(environment) != DesktopKind::wayland || environment.display) return std::nullopt;
    return "[lỗi] Phiên Wayland này không có Xwayland (biến DISPLAY trống); Ondrava cần Xwayland để hiện cửa sổ của mình.";
}

void keepWindowsOnX() {
    // Set even when the customer's environment names another platform: a Wayland window of ours could not
    // stay above the desktop or let clicks through.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace ondrava::DesktopChoice
