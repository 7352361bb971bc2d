/*
 * Turns the compositor's outputs into the capture's display list and finds an output by id. Both
 * functions read a vector of outputs and keep no state.
 */
#include "platform/wlroots/WlrOutputs.h"

#include <algorithm>

namespace ondrava {
namespace {

bool turnedSideways(std::int32_t transform) {
    // wl_output_transform: 90 and 270, plain or flipped.
    return transform % 2 == 1;
}

}  // namespace

ShareableContent wlrShareableContent(const std::vector<WaylandOutput>& outputs, std::int64_t ownProcessId) {
    ShareableContent content;
    for (const auto& o : outputs) {
        CaptureDisplayInfo info;
        info.id = o.id;
        info.bounds = {static_cast<double>(o.x), static_cast<double>(o.y), static_cast<double>(o.width),
                       static_cast<double>(o.height)};
        info.width = o.width;
        info.height = o.height;
        // The mode size is filled in only when the compositor reported one. A 1920 x 1080 mode on
        // an output turned 90 degrees becomes 1080 x 1920.
        if (o.modeWidth > 0 && o.modeHeight > 0) {
            info.modePixelWidth = turnedSideways(o.transform) ? o.modeHeight : o.modeWidth;
            info.modePixelHeight = turnedSideways(o.transform) ? o.modeWidth : o.modeHeight;
        }
        content.displays.push_back(info);
        // The first output found at the origin becomes the main display; the check against 0 keeps
        // later outputs from replacing it.
        if (o.x == 0 && o.y == 0 && content.mainDisplayId == 0) content.mainDisplayId = o.id;
    }
    content.applicationProcessIds = {ownProcessId};
    return content;
}

std::optional<WaylandOutput> wlrOutputById(const std::vector<WaylandOutput>& outputs, std::uint32_t id) {
    const auto it = std::find_if(outputs.begin(), outputs.end(), [id](const WaylandOutput& o) { return o.id == id; });
    if (it == outputs.end()) return std::nullopt;
    return *it;
}

}  // namespace ondrava
