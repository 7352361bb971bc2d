// Builders of every text message the agent sends; pure functions, safe on any thread. Each returns the
// message as compact JSON with sorted keys, or "{}" when it cannot be written.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent_core/json/JsonValue.h"

namespace ondrava::AgentFrames {

std::string ready(std::string_view installationId, const JsonObject& deviceInfo);
// rttMs, when given, is clamped to 0..59999.
std::string ping(std::optional<std::int64_t> rttMs);
// answerId is left out when absent or empty.
std::string promptAnswer(std::string_view promptId, std::optional<std::string_view> answerId, bool dismissed);
// extra's members are carried along; its "type" and "state" are overwritten.
std::string screenState(std::string_view state, const JsonObject& extra = {});
std::string controlState(std::string_view state, std::optional<std::string_view> by);
std::string screenElementsError(std::string_view requestId, bool sharing);
std::string rtcClosed(const JsonValue& peer);
// systemName: what the agent runs on, as the customer calls it ("Linux").
std::string unsupportedResult(std::int64_t commandId, std::string_view command,
                              std::chrono::system_clock::time_point at, std::string_view systemName);

// UTC, milliseconds, "Z": 2024-03-05T07:08:09.123Z.
std::string iso(std::chrono::system_clock::time_point at);

}  // namespace ondrava::AgentFrames
