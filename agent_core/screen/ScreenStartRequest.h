// A parsed, range-limited request to start viewing the screen; a plain value, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent_core/json/JsonValue.h"

namespace ondrava {

struct ScreenStartRequest {
    // The viewer's name holds at most 80 characters and at most this many bytes (80 of the longest emoji
    // sequences fit).
    static constexpr std::size_t maxViewerBytes = 2048;

    std::string viewer = "Nhân viên hỗ trợ";
    std::int64_t monitor = 0;  // 0..8
    double fps = 2.0;          // 0.5..5
    std::int64_t maxWidth = 1280;  // 640..1920
    double quality = 0.62;     // 0.4..0.85

    // Every member is optional; a member of the wrong kind counts as absent. Never fails.
    static ScreenStartRequest parse(const JsonObject& message);

    friend bool operator==(const ScreenStartRequest&, const ScreenStartRequest&) = default;
};

}  // namespace ondrava
