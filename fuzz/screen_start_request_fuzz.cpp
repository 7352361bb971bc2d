// Any "screenStart" message: the request that comes out always lies within the capturer's ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent_core/json/Json.h"
#include "agent_core/screen/ScreenStartRequest.h"
#include "agent_core/text/Unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ondrava;
    // Only non-objects are skipped. Parse has no failure result, so any fields that are missing or
    // out of range must come out inside the ranges below.
    auto object = Json::object(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!object) return 0;
    const auto r = ScreenStartRequest::parse(*object);
    // The ranges are: monitor 0–8, fps 0.5–5, maxWidth 640–1920, quality 0.4–0.85, and a non-empty
    // viewer of at most 80 grapheme clusters.
    const bool inRange = r.monitor >= 0 && r.monitor <= 8 && r.fps >= 0.5 && r.fps <= 5 && r.maxWidth >= 640 &&
                         r.maxWidth <= 1920 && r.quality >= 0.4 && r.quality <= 0.85 && !r.viewer.empty() &&
                         Unicode::graphemeCount(r.viewer) <= 80;
    if (!inRange) std::abort();
    return 0;
}
