/*
 * Builds and reads binary screen-frame messages. header() assembles the eight-member JSON header.
 * build() prefixes its serialised form with a four-byte big-endian length and appends the JPEG.
 * read() decodes that prefix and parses the header, leaving the image where it is in the message.
 */
#include "agent_core/screen/FrameCodec.h"

#include <cmath>

#include "agent_core/json/Json.h"

namespace ondrava::FrameCodec {

JsonObject header(std::int64_t seq, std::int64_t width, std::int64_t height, std::int64_t monitor,
                  std::int64_t monitors, double capturedAtMs, double produceMs) {
    double produced = std::round(produceMs);
    // NaN, negative values and -0 all fail the > 0 test, so every one of them becomes 0; 3.5
    // rounds to 4.
    if (!(produced > 0)) produced = 0;  // also NaN and -0
    return JsonObject{
        {"h", height}, {"masked", 0},       {"mon", monitor},           {"mons", monitors},
        {"p", produced}, {"seq", seq}, {"t", std::round(capturedAtMs)}, {"w", width},
    };
}

std::optional<std::string> build(const JsonObject& header, std::string_view jpeg) {
    const std::string json = Json::data(header);
    if (jpeg.empty() || json.size() > maxHeaderBytes) return std::nullopt;
    const std::size_t total = 4 + json.size() + jpeg.size();
    // A message of exactly maxMessageBytes is refused: a 4-byte prefix, a 100-byte header and a
    // 2097048-byte image total 0x200000 and fail.
    if (total >= maxMessageBytes) return std::nullopt;

    std::string message;
    message.reserve(total);
    // json.size() is at most 4096 here, so it fits the 32-bit length field, which is written high
    // byte first.
    const auto n = static_cast<std::uint32_t>(json.size());
    message.push_back(static_cast<char>((n >> 24) & 0xFF));
    message.push_back(static_cast<char>((n >> 16) & 0xFF));
    message.push_back(static_cast<char>((n >> 8) & 0xFF));
    message.push_back(static_cast<char>(n & 0xFF));
    message.append(json);
    message.append(jpeg);
    return message;
}

std::optional<ReadFrame> read(std::string_view message) {
    if (message.size() < 4) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(message[i])); };
    const std::uint32_t n = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    // The >= test demands at least one image byte after the header; with n = 10, the message must
    // be 15 bytes or more.
    if (n == 0 || n > maxHeaderBytes || 4 + std::size_t{n} >= message.size()) return std::nullopt;
    auto parsed = Json::object(message.substr(4, n));
    if (!parsed) return std::nullopt;
    return ReadFrame{std::move(*parsed), 4 + std::size_t{n}};
}

}  // namespace ondrava::FrameCodec
