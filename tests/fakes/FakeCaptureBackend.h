// A capture backend for logic tests: answers from fields the test sets, records every stream it makes and
// lets the test push frames. Test thread only (it stands in for main thread and capture queue alike).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/screen/CaptureBackend.h"

namespace ondrava {

class FakeCaptureStream final : public CaptureStream {
public:
    void startCapture(std::function<void(std::optional<CaptureError>)> done) override;
    void stopCapture() override { stopped = true; }
    void updateConfiguration(const StreamConfiguration& changed) override { updates.push_back(changed); }

    // Completes a start that was held back (holdStart).
    void completeStart(std::optional<CaptureError> error = std::nullopt);

    CaptureFilter filter;
    StreamConfiguration configuration;
    StreamOutput output;
    bool holdStart = false;
    std::optional<CaptureError> startError;
    bool startCalled = false;
    bool stopped = false;
    std::vector<StreamConfiguration> updates;

private:
    std::function<void(std::optional<CaptureError>)> pendingStart_;
};

class FakeCaptureBackend final : public CaptureBackend {
public:
    void content(ContentDone done) override;
    std::variant<std::shared_ptr<CaptureStream>, CaptureError> makeStream(const CaptureFilter& filter,
                                                                         const StreamConfiguration& configuration,
                                                                         StreamOutput output) override;

    // Delivers one frame of the given size from `stream`, as the platform would on the capture queue.
    static void deliverFrame(FakeCaptureStream& stream, std::int64_t width, std::int64_t height,
                             std::uint8_t fill = 0x80);

    std::optional<ShareableContent> shareable = ShareableContent{};
    std::optional<CaptureError> contentError;
    std::optional<CaptureError> makeError;
    // Applied to the next stream made.
    bool holdStart = false;
    std::optional<CaptureError> startError;

    std::vector<std::shared_ptr<FakeCaptureStream>> streams;
};

}  // namespace ondrava
