// The binary screen-frame message (length-prefixed JSON header, then one JPEG file): pure functions without
// state, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent_core/json/JsonValue.h"

namespace ondrava::FrameCodec {

// Largest header in bytes of JSON text; exactly this many is allowed.
inline constexpr std::size_t maxHeaderBytes = 4096;
// Bound on a whole message: build() refuses a message of this size or more.
inline constexpr std::size_t maxMessageBytes = 0x200000;

struct ReadFrame {
    JsonObject header;
    std::size_t jpegOffset = 0;  // first JPEG byte in the message
};

// The eight-member header; t and p are rounded half away from zero, p never below 0 (NaN gives 0).
JsonObject header(std::int64_t seq, std::int64_t width, std::int64_t height, std::int64_t monitor,
                  std::int64_t monitors, double capturedAtMs, double produceMs);

// The message bytes; absent for an empty image, a header over maxHeaderBytes or a message that reaches
// maxMessageBytes. A header that cannot be written as JSON is sent as "{}".
std::optional<std::string> build(const JsonObject& header, std::string_view jpeg);

// Header and image offset of one received message; absent unless the length field is 1..maxHeaderBytes,
// at least one byte follows the header and the header is a JSON object. The image itself is not checked.
std::optional<ReadFrame> read(std::string_view message);

}  // namespace ondrava::FrameCodec
