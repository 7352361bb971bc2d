#include "app/screen/ScreenCapturer.h"

#include <algorithm>

#include <unistd.h>

#include "app/screen/DisplayOrder.h"
#include "app/screen/StreamConfiguration.h"

namespace ondrava {

std::shared_ptr<ScreenCapturer> ScreenCapturer::create(std::shared_ptr<MainQueue> mainQueue,
                                                       std::shared_ptr<MainQueue> captureQueue,
                                                       std::shared_ptr<CaptureBackend> backend,
                                                       std::shared_ptr<ImageEncoder> encoder) {
    return std::shared_ptr<ScreenCapturer>(
        new ScreenCapturer(std::move(mainQueue), std::move(captureQueue), std::move(backend), std::move(encoder)));
}

ScreenCapturer::ScreenCapturer(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<MainQueue> captureQueue,
                               std::shared_ptr<CaptureBackend> backend, std::shared_ptr<ImageEncoder> encoder)
    : mainQueue_(std::move(mainQueue)),
      captureQueue_(std::move(captureQueue)),
      backend_(std::move(backend)),
      pipeline_(std::make_shared<FramePipeline>(*captureQueue_, std::move(encoder))) {
    pipeline_->setQuality(quality_);
}

ScreenCapturer::~ScreenCapturer() {
    if (stream_) stream_->stopCapture();
    // The pipeline's timer belongs to the capture queue: let it go there.
    captureQueue_->post([pipeline = pipeline_] { pipeline->stopKeyframes(); });
}

void ScreenCapturer::setSend(SendFunction send) { pipeline_->setSend(std::move(send)); }

void ScreenCapturer::setOnStopped(StoppedFunction onStopped) { pipeline_->setOnStopped(std::move(onStopped)); }

void ScreenCapturer::start(std::int64_t monitor, double fps, std::int64_t maxWidth, double quality, StartDone done) {
    fps_ = fps;
    maxWidth_ = maxWidth;
    quality_ = quality;
    pipeline_->setQuality(quality_);
    open(monitor, std::move(done));
}

void ScreenCapturer::switchDisplay(std::int64_t index, SwitchDone done) {
    stopStream();
    open(index, [done = std::move(done)](std::variant<Display, CaptureError> result) {
        if (!done) return;
        if (const auto* display = std::get_if<Display>(&result)) {
            done(*display);
        } else {
            done(std::nullopt);
        }
    });
}

void ScreenCapturer::update(std::optional<std::int64_t> maxWidth, std::optional<double> quality) {
    if (maxWidth) maxWidth_ = std::clamp<std::int64_t>(*maxWidth, 640, 1920);
    if (quality) {
        // A NaN from outside is kept out of the encoder: it takes the floor.
        quality_ = *quality == *quality ? std::clamp(*quality, 0.4, 0.85) : 0.4;
        pipeline_->setQuality(quality_);
    }
    if (stream_ && current_) {
        stream_->updateConfiguration(streamConfiguration(current_->pixelWidth, current_->pixelHeight, maxWidth_, fps_));
    }
}

void ScreenCapturer::stop() {
    stopStream();
    setCurrent(std::nullopt);
}

void ScreenCapturer::open(std::int64_t monitor, StartDone done) {
    const std::uint64_t generation = ++generation_;
    backend_->content([weak = weak_from_this(), queue = mainQueue_, generation, monitor, done = std::move(done)](
                          std::optional<ShareableContent> content, std::optional<CaptureError> error) mutable {
        queue->post([weak, generation, monitor, content = std::move(content), error = std::move(error),
                     done = std::move(done)]() mutable {
            if (auto self = weak.lock()) {
                self->opened(generation, monitor, std::move(content), std::move(error), std::move(done));
            }
        });
    });
}

void ScreenCapturer::opened(std::uint64_t generation, std::int64_t monitor, std::optional<ShareableContent> content,
                            std::optional<CaptureError> error, StartDone done) {
    const auto fail = [&done](CaptureError e) {
        if (done) done(std::move(e));
    };
    // Without this, an open overtaken by a stop would start a stream nobody asked for any more, and one
    // overtaken by another open would leave its stream running beside the newer one.
    if (generation != generation_) return fail({errorDomain, 3, "Việc mở màn hình đã được thay bằng yêu cầu sau."});
    if (error) return fail(std::move(*error));
    if (!content) return fail({errorDomain, 1, "Không đọc được danh sách màn hình."});

    displays_ = orderedDisplays(*content);
    setCurrent(current_);
    if (displays_.empty()) return fail({errorDomain, 2, "Không thấy màn hình nào."});

    const auto last = static_cast<std::int64_t>(displays_.size()) - 1;
    const Display chosen = displays_[static_cast<std::size_t>(std::min(last, std::max<std::int64_t>(monitor, 0)))];

    CaptureFilter filter;
    filter.displayId = chosen.id;
    const std::int64_t ownProcess = getpid();
    for (const auto pid : content->applicationProcessIds) {
        if (pid == ownProcess) filter.excludedProcessIds.push_back(pid);
    }
    const auto configuration = streamConfiguration(chosen.pixelWidth, chosen.pixelHeight, maxWidth_, fps_);

    StreamOutput output;
    output.onFrame = [weak = std::weak_ptr<FramePipeline>(pipeline_)](const CaptureStream& from,
                                                                     const CapturedImage& image) {
        if (auto pipeline = weak.lock()) pipeline->handleFrame(from, image);
    };
    output.onStopped = [weak = std::weak_ptr<FramePipeline>(pipeline_)](const CaptureError& stopError) {
        if (auto pipeline = weak.lock()) pipeline->streamStopped(stopError);
    };
    auto made = backend_->makeStream(filter, configuration, std::move(output));
    if (auto* makeError = std::get_if<CaptureError>(&made)) return fail(std::move(*makeError));

    auto newStream = std::get<std::shared_ptr<CaptureStream>>(std::move(made));
    if (stream_) stream_->stopCapture();  // a start over a running stream replaces it
    setStream(newStream);
    setCurrent(chosen);
    newStream->startCapture([weak = weak_from_this(), queue = mainQueue_, newStream, chosen,
                             done = std::move(done)](std::optional<CaptureError> startError) mutable {
        queue->post([weak, newStream, chosen, startError = std::move(startError), done = std::move(done)] {
            if (auto self = weak.lock()) self->started(newStream, chosen, startError, done);
        });
    });
}

void ScreenCapturer::started(const std::shared_ptr<CaptureStream>& startedStream, const Display& display,
                             std::optional<CaptureError> error, const StartDone& done) {
    // A stream that was stopped or replaced before its start completed no longer owns the fields.
    const bool stillCurrent = stream_ == startedStream;
    if (error) {
        if (stillCurrent) {
            setStream(nullptr);
            setCurrent(std::nullopt);
        }
        if (done) done(std::move(*error));
        return;
    }
    if (stillCurrent) captureQueue_->post([pipeline = pipeline_] { pipeline->startKeyframes(); });
    if (done) done(display);
}

void ScreenCapturer::stopStream() {
    ++generation_;
    captureQueue_->post([pipeline = pipeline_] { pipeline->stopKeyframes(); });
    if (stream_) {
        stream_->stopCapture();
        setStream(nullptr);
    }
}

void ScreenCapturer::setCurrent(std::optional<Display> current) {
    current_ = std::move(current);
    pipeline_->setCurrent(current_, static_cast<std::int64_t>(displays_.size()));
}

void ScreenCapturer::setStream(std::shared_ptr<CaptureStream> stream) {
    stream_ = std::move(stream);
    pipeline_->setStream(stream_.get());
}

}  // namespace ondrava
