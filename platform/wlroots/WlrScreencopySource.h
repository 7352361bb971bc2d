// Copies of one output into shared memory through zwlr_screencopy_manager_v1, one copy asked for at a time.
// Made, used and destroyed on the Wayland connection's thread; the callbacks run there too. The pixels of a
// copy stay as they are until the next request().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/screen/ImageChanges.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wlroots/WlrShmBuffer.h"

struct zwlr_screencopy_manager_v1;
struct zwlr_screencopy_frame_v1;

namespace ondrava {

struct WlrScreenCopy {
    std::uint64_t request = 0;  // the number request() was given
    const std::uint8_t* pixels = nullptr;
    std::int64_t width = 0, height = 0, stride = 0;
    std::uint32_t format = 0;  // wl_shm format
    bool upsideDown = false;
    // Everything (a copy asked for without damage), or the rectangles of the copy that changed since the
    // previous copy this client took of the output.
    ImageChanges changes;
};

class WlrScreencopySource {
public:
    using Ready = std::function<void(const WlrScreenCopy&)>;
    using Failed = std::function<void(std::uint64_t request)>;

    // Null when the compositor has no screen copying.
    static std::unique_ptr<WlrScreencopySource> create(WaylandConnection& connection, Ready ready, Failed failed);
    ~WlrScreencopySource();
    WlrScreencopySource(const WlrScreencopySource&) = delete;
    WlrScreencopySource& operator=(const WlrScreencopySource&) = delete;

    // Asks for the next copy of the output, dropping one still asked for. onlyChanges: the copy completes
    // once something on the output changed, with what did; otherwise at the output's next frame, as a whole.
    // False (and nothing asked) when the output is gone.
    bool request(std::uint32_t outputId, bool onlyChanges, bool withCursor, std::uint64_t number);

    struct Pending;

private:
    WlrScreencopySource(WaylandConnection& connection, zwlr_screencopy_manager_v1* manager, Ready ready, Failed failed);
    void drop();

    WaylandConnection& connection_;
    zwlr_screencopy_manager_v1* const manager_;
    const Ready ready_;
    const Failed failed_;
    std::unique_ptr<WlrShmBuffer> buffer_;
    std::unique_ptr<Pending> pending_;

    friend struct WlrScreencopyEvents;
};

}  // namespace ondrava
