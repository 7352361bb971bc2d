#include "agent_core/screen/ScreenStartRequest.h"

#include <algorithm>
#include <cmath>

#include "agent_core/text/InertText.h"
#include "agent_core/text/Unicode.h"

namespace ondrava {
namespace {

// Clamping before rounding keeps the conversion in range; the result is the same as rounding first.
std::int64_t roundedWithin(double value, std::int64_t low, std::int64_t high) {
    const double clamped = std::clamp(value, static_cast<double>(low), static_cast<double>(high));
    return static_cast<std::int64_t>(std::round(clamped));
}

}  // namespace

ScreenStartRequest ScreenStartRequest::parse(const JsonObject& message) {
    ScreenStartRequest request;
    if (auto viewer = message.string("viewer")) {
        // The name is put into fixed sentences: it must stay on one line and leave their order alone.
        const std::string inert = InertText::oneLine(*viewer);
        const std::string_view trimmed = Unicode::trimWhitespace(inert);
        // 80 characters, and no more bytes than a name of them could need: one character may carry any
        // number of combining marks.
        if (!trimmed.empty()) {
            request.viewer = std::string(Unicode::prefixWithinBytes(Unicode::graphemePrefix(trimmed, 80), maxViewerBytes));
        }
    }
    if (auto monitor = message.number("monitor")) request.monitor = roundedWithin(*monitor, 0, 8);
    if (auto fps = message.number("fps")) request.fps = std::clamp(*fps, 0.5, 5.0);
    if (auto maxWidth = message.number("maxWidth")) request.maxWidth = roundedWithin(*maxWidth, 640, 1920);
    if (auto quality = message.number("quality")) request.quality = std::clamp(*quality, 0.4, 0.85);
    return request;
}

}  // namespace ondrava
