// Which kind of desktop session the agent runs in, read from the environment before the toolkit starts.
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>

namespace ondrava {

enum class DesktopKind { x11, wayland };

struct DesktopEnvironment {
    std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
    std::optional<std::string> sessionType;     // XDG_SESSION_TYPE
    std::optional<std::string> display;         // DISPLAY
};

namespace DesktopChoice {

DesktopEnvironment fromProcess();

// A Wayland session is one with a Wayland display to talk to, or one the login manager calls so.
DesktopKind kind(const DesktopEnvironment& environment);

// Our windows must be placed, kept on top and made click-through, which only X gives a Qt window: on Wayland
// they live on Xwayland. The error line when there is none; nothing on X11, where the toolkit says it itself.
std::optional<std::string> missingWindowSystem(const DesktopEnvironment& environment);

// Sends the toolkit's windows to X whatever desktop this is. Call before the QApplication exists.
void keepWindowsOnX();

}  // namespace DesktopChoice
}  // namespace ondrava
