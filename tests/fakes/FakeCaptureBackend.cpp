/*
 * Fake capture for logic tests. makeStream() copies the backend's current error and hold settings
 * into each new stream, so a test sets them before the stream is made. A stream's start either
 * completes at once with startError or, when held, waits until the test calls completeStart().
 * deliverFrame() then feeds the stream's frame callback a solid image.
 */
#include "fakes/FakeCaptureBackend.h"

namespace ondrava {

void FakeCaptureStream::startCapture(std::function<void(std::optional<CaptureError>)> done) {
    startCalled = true;
    if (holdStart) {
        pendingStart_ = std::move(done);
        return;
    }
    done(startError);
}

void FakeCaptureStream::completeStart(std::optional<CaptureError> error) {
    if (auto done = std::move(pendingStart_)) done(std::move(error));
}

void FakeCaptureBackend::content(ContentDone done) { done(shareable, contentError); }

std::variant<std::shared_ptr<CaptureStream>, CaptureError> FakeCaptureBackend::makeStream(
    const CaptureFilter& filter, const StreamConfiguration& configuration, StreamOutput output) {
    if (makeError) return *makeError;
    auto stream = std::make_shared<FakeCaptureStream>();
    stream->filter = filter;
    stream->configuration = configuration;
    stream->output = std::move(output);
    stream->holdStart = holdStart;
    stream->startError = startError;
    streams.push_back(stream);
    return std::shared_ptr<CaptureStream>(stream);
}

void FakeCaptureBackend::deliverFrame(FakeCaptureStream& stream, std::int64_t width, std::int64_t height,
                                      std::uint8_t fill) {
    if (!stream.output.onFrame || width <= 0 || height <= 0) return;
    // Four bytes per pixel: a 2×3 frame is 24 bytes of fill, with a row stride of width*4 = 8.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4), fill);
    stream.output.onFrame(stream, CapturedImage{pixels.data(), width, height, width * 4});
}

}  // namespace ondrava
