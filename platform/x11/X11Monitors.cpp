/*
 * Reads the RandR 1.5 monitors of the default screen, picks the main one and turns the list into
 * displays to capture, with root-window pixels taken as points.
 */
#include "platform/x11/X11Monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace ondrava {

std::optional<std::vector<X11Monitor>> readX11Monitors(_XDisplay* display) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // XRRGetMonitors needs RandR 1.5: version 1.4 gives nullopt, while 1.5 and 2.0 pass.
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 5)) {
        return std::nullopt;
    }
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* infos = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    std::vector<X11Monitor> monitors;
    for (int i = 0; infos && i < count; ++i) {
        const auto& m = infos[i];
        // Monitors with no area are skipped.
        if (m.width <= 0 || m.height <= 0) continue;
        monitors.push_back({static_cast<std::uint32_t>(m.name), m.x, m.y, m.width, m.height, m.primary != 0});
    }
    if (infos) XRRFreeMonitors(infos);
    // An empty vector and not nullopt when the server lists no monitors or the call returns none.
    return monitors;
}

std::uint32_t mainX11Monitor(const std::vector<X11Monitor>& monitors) {
    for (const auto& m : monitors) {
        if (m.primary) return m.id;
    }
    for (const auto& m : monitors) {
        if (m.x == 0 && m.y == 0) return m.id;
    }
    // Reached for an empty list or when no monitor is primary or at the origin. 0 is never a valid
    // atom, so it can stand for none.
    return 0;
}

ShareableContent shareableContent(const std::vector<X11Monitor>& monitors, std::int64_t ownProcessId) {
    ShareableContent content;
    content.mainDisplayId = mainX11Monitor(monitors);
    for (const auto& m : monitors) {
        CaptureDisplayInfo info;
        info.id = m.id;
        info.bounds = {static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.width),
                       static_cast<double>(m.height)};
        info.width = m.width;
        info.height = m.height;
        // Without scaling, the mode size equals the size in points.
        info.modePixelWidth = m.width;
        info.modePixelHeight = m.height;
        content.displays.push_back(info);
    }
    // The agent is a running application whether or not one of its windows is mapped right now.
    content.applicationProcessIds.push_back(ownProcessId);
    return content;
}

}  // namespace ondrava
