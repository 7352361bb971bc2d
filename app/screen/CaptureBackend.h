// The platform's screen source (port). content() and makeStream() are called on the main thread; their
// completions and a stream's stop report may come on any thread; frames arrive on the capture queue the
// backend was built with. Real adapter: X11CaptureBackend; fake: tests/fakes/FakeCaptureBackend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app/screen/CaptureError.h"
#include "app/screen/Display.h"
#include "app/screen/ImageChanges.h"
#include "app/screen/StreamConfiguration.h"

namespace ondrava {

// One display as the platform lists it.
struct CaptureDisplayInfo {
    std::uint32_t id = 0;
    GlobalRect bounds;              // points, global display coordinates
    std::int64_t width = 0;         // points
    std::int64_t height = 0;
    std::optional<std::int64_t> modePixelWidth;  // the current mode's pixel size; absent when unreadable
    std::optional<std::int64_t> modePixelHeight;
};

struct ShareableContent {
    std::vector<CaptureDisplayInfo> displays;  // in the platform's order
    std::uint32_t mainDisplayId = 0;
    std::vector<std::int64_t> applicationProcessIds;  // running applications that may own windows
};

// What a stream shows: one display, without the windows of the listed processes.
struct CaptureFilter {
    std::uint32_t displayId = 0;
    std::vector<std::int64_t> excludedProcessIds;
    friend bool operator==(const CaptureFilter&, const CaptureFilter&) = default;
};

// Where an image comes from: its number, the number of the image it was made from and what differs from
// that one, so that work done for that image can be kept where nothing changed. Number 0: unknown, nothing
// can be kept.
struct ImageHistory {
    std::uint64_t id = 0;
    std::uint64_t previous = 0;
    ImageChanges changes;  // rectangles of this image
};

// One complete, changed image: 32-bit BGRA (byte order B, G, R, X), at the configured size. Only valid
// during the frame callback.
struct CapturedImage {
    const std::uint8_t* pixels = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t stride = 0;  // bytes per row
    ImageHistory history = {};
};

class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // done(absent) once frames flow, done(error) when capture could not start. Main thread; done on any thread.
    virtual void startCapture(std::function<void(std::optional<CaptureError>)> done) = 0;
    // No frame and no stop report follow the call. Main thread.
    virtual void stopCapture() = 0;
    // Applies from the next frame the stream delivers. Main thread.
    virtual void updateConfiguration(const StreamConfiguration& configuration) = 0;
};

struct StreamOutput {
    // A changed, complete frame of `stream`; unchanged (idle) frames are never delivered. Capture queue.
    std::function<void(const CaptureStream& stream, const CapturedImage& image)> onFrame;
    // The stream stopped by itself (display gone, connection lost). Any thread.
    std::function<void(const CaptureError& error)> onStopped;
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // Exactly one of content and error, or neither when the platform gave nothing.
    using ContentDone = std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)>;

    virtual void content(ContentDone done) = 0;
    // A stream ready to start, or the error that kept its output from being added.
    virtual std::variant<std::shared_ptr<CaptureStream>, CaptureError> makeStream(
        const CaptureFilter& filter, const StreamConfiguration& configuration, StreamOutput output) = 0;
};

}  // namespace ondrava
