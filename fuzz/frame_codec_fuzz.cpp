// Any byte string given to the frame reader: it must answer without crashing, and whatever it accepts must
// survive being written again and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent_core/json/Json.h"
#include "agent_core/screen/FrameCodec.h"
#include "agent_core/screen/ScaledSize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ondrava;
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const auto frame = FrameCodec::read(message);
    if (frame) {
        // An accepted frame's JPEG part starts after more than 4 bytes and is non-empty.
        if (frame->jpegOffset <= 4 || frame->jpegOffset >= message.size()) std::abort();
        // The frame is rebuilt from the parsed header and the same JPEG bytes. When build refuses,
        // nothing more is checked; otherwise reading the result must give an equal header.
        const auto rebuilt = FrameCodec::build(frame->header, message.substr(frame->jpegOffset));
        if (rebuilt) {
            const auto again = FrameCodec::read(*rebuilt);
            if (!again || !(again->header == frame->header)) std::abort();
        }
    }
    // The first 24 bytes are read as three big-endian signed 64-bit values. For example, bytes 00
    // 00 00 00 00 00 07 80 give 1920.
    if (size >= 24) {
        std::int64_t v[3];
        for (int i = 0; i < 3; ++i) {
            std::uint64_t u = 0;
            for (int b = 0; b < 8; ++b) u = (u << 8) | data[i * 8 + b];
            v[i] = static_cast<std::int64_t>(u);
        }
        const auto s = scaledSize(v[0], v[1], v[2]);
        // Both sides are always even and non-negative. For positive first two values, the width
        // never exceeds v[0] and the height is at least 2.
        if (s.width < 0 || s.height < 0 || s.width % 2 != 0 || s.height % 2 != 0) std::abort();
        if (v[0] > 0 && v[1] > 0 && (s.width > v[0] || s.height < 2)) std::abort();
    }
    return 0;
}
