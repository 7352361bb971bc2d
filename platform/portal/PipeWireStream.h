// Consumes one screen-cast node over a PipeWire connection: asks for shared-memory buffers in BGRx, BGRA,
// RGBx or RGBA, and keeps the newest complete picture converted to BGRX. Made, connected and destroyed on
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

    PipeWireStream(std::shared_ptr<PipeWireConnection> connection, std::uint32_t node, Events events);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Absent once the stream is asked for; the reason when it could not be.
    std::optional<std::string> connect();
    // Swaps the newest picture into `into` when one came since the last call; false otherwise.
    bool take(Picture& into);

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

    // Loop thread only.
    std::optional<PipeWirePixelFormat> format_;
    std::int64_t width_ = 0, height_ = 0;
    bool streamed_ = false;
    bool failed_ = false;
    Picture incoming_;

    std::mutex lock_;  // guards newest_ and fresh_
    Picture newest_;
    bool fresh_ = false;
};

}  // namespace ondrava
