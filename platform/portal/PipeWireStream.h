// Consumes one screen-cast node over a PipeWire connection: asks for shared-memory buffers in BGRx, BGRA,
// RGBx or RGBA, and keeps the newest complete picture converted to BGRX, with the rows that changed since
// it was last taken (a picture the compositor sends again unchanged is no new picture; where the compositor
// says what it repainted, only that is compared). Made, connected and destroyed on
// one thread (the capture queue); onPicture and onFailed run on the connection's loop thread and must only
// hand over (post). Once the destructor has returned neither runs again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/screen/ImageChanges.h"
#include "platform/portal/PipeWireConnection.h"
#include "platform/portal/PipeWirePixels.h"

struct pw_stream;
struct spa_pod;

namespace ondrava {

class PipeWireStream {
public:
    struct Picture {
        std::vector<std::uint8_t> pixels;  // BGRX
        std::int64_t width = 0, height = 0, stride = 0;
    };
    struct Events {
        std::function<void()> onPicture;                  // a new picture can be taken
        std::function<void(const std::string&)> onFailed;  // the stream ended or broke; no picture follows
    };

    // The most pictures a second the compositor is asked for: the fastest pace a share asks for.
    static constexpr int maxFramesPerSecond = 5;

    PipeWireStream(std::shared_ptr<PipeWireConnection> connection, std::uint32_t node, Events events);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Absent once the stream is asked for; the reason when it could not be.
    std::optional<std::string> connect();
    // Brings `into` (the picture of the last call, which the caller may have painted on within `restore`) up
    // to date with the newest picture and says what differs: everything the first time or after a resize,
    // else the changed rows and `restore`. False, with `into` untouched, when nothing changed.
    bool take(Picture& into, const std::vector<ImageRect>& restore, ImageChanges& changes);

    class Listener;

private:
    friend class Listener;
    void formatChanged(const spa_pod* format);
    void process();
    void stateChanged(int state, const char* error);

    const std::shared_ptr<PipeWireConnection> connection_;
    const std::uint32_t node_;
    const Events events_;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<Listener> listener_;

    // Damage rectangles asked for per buffer; more than the compositor has are read as "everything".
    static constexpr std::size_t damageSlots = 16;

    // Loop thread only.
    std::optional<PipeWirePixelFormat> format_;
    std::int64_t width_ = 0, height_ = 0;
    bool streamed_ = false;
    bool failed_ = false;
    bool lookEverywhere_ = true;  // the next picture's damage may not cover all that changed
    std::vector<std::uint8_t> row_;

    // Loop thread, under lock_: compares within `damage` (absent: the whole picture); true when anything changed.
    bool keepChanged(PipeWirePixelFormat format, const std::uint8_t* source, std::int64_t stride,
                     const std::optional<std::vector<ImageRect>>& damage);

    std::mutex lock_;  // guards what follows
    Picture kept_;
    std::vector<ImageRect> changedAreas_;  // since the last take
    bool whole_ = false;                  // everything counts as changed
};

}  // namespace ondrava
