/*
 * Turns the portal's monitor streams into ShareableContent displays plus, per display, the
 * PipeWire node to read. Each sized stream gets its position, or one placed right of those before
 * it, and the id unnamedPortalDisplayId plus its index, unless an unclaimed Xwayland monitor has
 * exactly its rectangle, whose id it takes instead. The main display is chosen after the loop, and
 * our own process is listed as the application to leave out.
 */
#include "platform/portal/PortalDisplays.h"

#include <algorithm>

namespace ondrava {

PortalDisplays portalDisplays(const std::vector<PortalStreamInfo>& streams,
                              const std::optional<std::vector<X11Monitor>>& xwaylandMonitors,
                              std::int64_t ownProcessId) {
    PortalDisplays out;
    // Example: a stream at x=0 of width 1920, then one without position of width 1280: the second
    // gets x=1920 and nextLeft becomes 3200.
    std::int64_t nextLeft = 0;
    std::optional<std::uint32_t> primary, atOrigin;
    std::vector<std::uint32_t> named;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const auto& stream = streams[i];
        // A skipped stream still uses up its index, so later unnamed streams keep ids from their
        // portal position.
        if (!stream.width || !stream.height || *stream.width <= 0 || *stream.height <= 0) continue;
        const std::int64_t x = stream.x ? *stream.x : nextLeft;
        const std::int64_t y = stream.y ? *stream.y : 0;
        nextLeft = std::max(nextLeft, x + *stream.width);

        PortalDisplay display;
        display.node = stream.node;
        display.id = unnamedPortalDisplayId + static_cast<std::uint32_t>(i);
        display.bounds = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(*stream.width),
                          static_cast<double>(*stream.height)};
        if (xwaylandMonitors) {
            for (const auto& m : *xwaylandMonitors) {
                // Monitors already named are skipped, so two streams with the same rectangle never
                // share an id.
                const bool taken = std::find(named.begin(), named.end(), m.id) != named.end();
                if (!taken && m.x == x && m.y == y && m.width == *stream.width && m.height == *stream.height) {
                    named.push_back(m.id);
                    display.id = m.id;
                    // Only the first matched primary monitor counts.
                    if (m.primary && !primary) primary = m.id;
                    break;
                }
            }
        }
        // The first display at the origin is recorded whether it was named or not.
        if (x == 0 && y == 0 && !atOrigin) atOrigin = display.id;

        CaptureDisplayInfo info;
        info.id = display.id;
        info.bounds = display.bounds;
        info.width = *stream.width;
        info.height = *stream.height;
        // The mode size is the stream's own pixel size.
        info.modePixelWidth = *stream.width;
        info.modePixelHeight = *stream.height;
        out.content.displays.push_back(info);
        out.displays.push_back(display);
    }
    // Primary monitor first, then the display at the origin, then the first listed; with no
    // displays mainDisplayId keeps its default.
    if (primary) {
        out.content.mainDisplayId = *primary;
    } else if (atOrigin) {
        out.content.mainDisplayId = *atOrigin;
    } else if (!out.displays.empty()) {
        out.content.mainDisplayId = out.displays.front().id;
    }
    out.content.applicationProcessIds = {ownProcessId};
    return out;
}

}  // namespace ondrava
