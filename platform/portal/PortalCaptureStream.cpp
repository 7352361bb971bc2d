/*
 * Runs one capture of a portal monitor stream on the capture queue through a Worker, which the
 * main-thread PortalCaptureStream owns by shared pointer and drives only by posted tasks. start()
 * connects a PipeWire stream whose loop-thread events become queued tick() and finish() calls.
 * Each tick holds back to the minimum frame interval, takes the newest picture, paints over our
 * windows, scales and delivers it. stopped_ is set by markStopped() and checked under the same
 * lock during delivery, so once markStopped() returns no frame is delivered.
 */
#include "platform/portal/PortalCaptureStream.h"

#include <atomic>
#include <mutex>

#include "app/screen/BandPool.h"
#include "app/screen/FrameScaler.h"
#include "platform/portal/OwnWindowFill.h"
#include "platform/portal/PipeWireStream.h"

namespace ondrava {

class PortalCaptureStream::Worker : public std::enable_shared_from_this<Worker> {
public:
    // The queue outlives the worker: the stream holds both, and queued work dies with the queue.
    Worker(MainQueue& queue, std::shared_ptr<PortalShare> share, std::uint32_t node, const GlobalRect& area,
           std::shared_ptr<XwaylandView> xwayland, const StreamConfiguration& configuration, StreamOutput output,
           const CaptureStream* owner)
        : queue_(queue),
          share_(std::move(share)),
          node_(node),
          area_{static_cast<std::int64_t>(area.x), static_cast<std::int64_t>(area.y),
                static_cast<std::int64_t>(area.width), static_cast<std::int64_t>(area.height)},
          xwayland_(std::move(xwayland)),
          configuration_(configuration),
          output_(std::move(output)),
          owner_(owner) {}

    void start(const std::function<void(std::optional<CaptureError>)>& done);
    void reconfigure(const StreamConfiguration& configuration);
    void teardown() { release(); }

    // Any thread.
    void markStopped() {
        std::lock_guard guard(deliverLock_);
        stopped_ = true;
    }

private:
    bool stopped() {
        std::lock_guard guard(deliverLock_);
        return stopped_;
    }
    void tick();
    void finish(const std::string& reason);
    void release() {
        timer_.cancel();
        stream_.reset();
    }

    MainQueue& queue_;
    const std::shared_ptr<PortalShare> share_;
    const std::uint32_t node_;
    const X11Rect area_;
    const std::shared_ptr<XwaylandView> xwayland_;
    StreamConfiguration configuration_;
    const StreamOutput output_;
    const CaptureStream* const owner_;

    std::unique_ptr<PipeWireStream> stream_;
    PipeWireStream::Picture picture_;
    std::vector<ImageRect> painted_;  // what our windows' fill covers in picture_
    bool havePicture_ = false;
    bool redo_ = false;  // the kept picture is to be delivered again (the configuration changed)
    std::optional<TimePoint> lastDelivery_;
    Timer timer_;
    FrameScaler scaler_{&BandPool::shared()};
    // Shared rather than a plain member so the loop thread's callback can hold it without holding
    // the worker.
    const std::shared_ptr<std::atomic<bool>> tickQueued_ = std::make_shared<std::atomic<bool>>(false);

    std::mutex deliverLock_;
    bool stopped_ = false;
};

void PortalCaptureStream::Worker::start(const std::function<void(std::optional<CaptureError>)>& done) {
    // A stop that came before this posted start still answers done, with code 3, and connects
    // nothing.
    if (stopped()) return done(CaptureError{"portal", 3, "Việc chụp màn hình đã dừng."});
    const std::weak_ptr<Worker> weak = weak_from_this();
    PipeWireStream::Events events;
    // The loop thread only hands over, and holds no worker (its last owner must not be the loop thread): one
    // tick waits on the queue however many pictures come meanwhile.
    events.onPicture = [weak, queued = tickQueued_, &queue = queue_] {
        // exchange returns the previous flag: if a tick is already queued, the picture is taken by
        // that one. Five pictures before the queue runs give one tick.
        if (queued->exchange(true)) return;
        queue.post([weak, queued] {
            *queued = false;
            if (auto worker = weak.lock()) worker->tick();
        });
    };
    events.onFailed = [weak, &queue = queue_](const std::string& reason) {
        queue.post([weak, reason] {
            if (auto worker = weak.lock()) worker->finish(reason);
        });
    };
    stream_ = std::make_unique<PipeWireStream>(share_->connection, node_, std::move(events));
    if (const auto error = stream_->connect()) {
        // Dropping the failed stream makes every later tick() return at once.
        stream_.reset();
        return done(CaptureError{"portal", 4, "Không mở được luồng hình của màn hình: " + *error});
    }
    done(std::nullopt);
}

void PortalCaptureStream::Worker::reconfigure(const StreamConfiguration& configuration) {
    // Compared before the assignment below, which overwrites the old interval.
    const bool paceChanged = configuration.minimumFrameInterval != configuration_.minimumFrameInterval;
    configuration_ = configuration;
    scaler_.forget();
    // A timer set for the old interval is cancelled so the next tick computes its wait from the
    // new one.
    if (paceChanged) timer_.cancel();
    // The screen may stay still for long: the kept picture goes out again at the new size.
    redo_ = havePicture_;
    // This tick may itself be held back by the interval and delivered by the timer.
    if (redo_) tick();
}

void PortalCaptureStream::Worker::tick() {
    if (!stream_ || stopped()) return;
    const TimePoint now = queue_.now();
    const auto interval = std::chrono::duration_cast<Duration>(configuration_.minimumFrameInterval);
    // Example: interval 100 ms, last delivery at 1000, picture at 1030: the timer fires after 1000
    // + 100 - 1030 = 70 ms. Only one timer is armed; pictures in between are collected by the
    // later take().
    if (lastDelivery_ && now - *lastDelivery_ < interval) {
        if (!timer_.active()) {
            timer_ = queue_.after(*lastDelivery_ + interval - now, [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->tick();
            });
        }
        return;
    }
    timer_.cancel();
    ImageChanges changes;
    const bool fresh = stream_->take(picture_, painted_, changes);
    // Nothing new and no pending redo leaves nothing to deliver.
    if (!fresh && !redo_) return;
    // After a reconfigure the whole picture counts as changed, since it is scaled to the new size.
    if (redo_) changes = ImageChanges::all();
    havePicture_ = true;
    redo_ = false;
    // Where our windows were painted over last time now shows the screen again (restored by take), and
    // where they are now is painted over: both are changes of the picture.
    painted_ = fillOwnWindows(xwayland_->ownWindowRects(area_), area_, picture_.pixels.data(), picture_.width,
                              picture_.height, picture_.stride);
    if (!changes.everything) changes.rects.insert(changes.rects.end(), painted_.begin(), painted_.end());
    const CapturedImage image{picture_.pixels.data(), picture_.width, picture_.height, picture_.stride};
    const auto scaled = scaler_.scale(image, configuration_.width, configuration_.height, changes);
    // lastDelivery_ is not moved when nothing is delivered, so an unchanged image does not delay
    // the next picture.
    if (!scaled || scaler_.unchanged()) return;
    lastDelivery_ = now;
    // The lock is held through onFrame, so markStopped() waits for a delivery already under way.
    std::lock_guard guard(deliverLock_);
    if (stopped_ || !output_.onFrame) return;
    output_.onFrame(*owner_, *scaled);
}

void PortalCaptureStream::Worker::finish(const std::string& reason) {
    bool report = false;
    {
        std::lock_guard guard(deliverLock_);
        // Only the first stop reports: a failure after stopCapture(), or a second failure, stays
        // silent.
        report = !stopped_;
        stopped_ = true;
    }
    release();
    if (report && output_.onStopped) {
        output_.onStopped(CaptureError{"portal", 1, "Hệ thống đã dừng chia sẻ màn hình (" + reason + ")."});
    }
}

PortalCaptureStream::PortalCaptureStream(std::shared_ptr<MainQueue> captureQueue, std::shared_ptr<PortalShare> share,
                                         std::uint32_t node, const GlobalRect& area,
                                         std::shared_ptr<XwaylandView> xwayland,
                                         const StreamConfiguration& configuration, StreamOutput output,
                                         std::function<void()> onStop)
    : queue_(std::move(captureQueue)),
      worker_(std::make_shared<Worker>(*queue_, std::move(share), node, area, std::move(xwayland), configuration,
                                       std::move(output), this)),
      onStop_(std::move(onStop)) {}

// Destruction stops as well; the exchange in stopCapture() keeps onStop to one run.
PortalCaptureStream::~PortalCaptureStream() { stopCapture(); }

void PortalCaptureStream::startCapture(std::function<void(std::optional<CaptureError>)> done) {
    // The task holds the worker, keeping it alive until start() has run.
    queue_->post([worker = worker_, done = std::move(done)] { worker->start(done); });
}

void PortalCaptureStream::stopCapture() {
    // The stop flag is set synchronously, before teardown is even queued, so no frame slips out in
    // between.
    worker_->markStopped();
    queue_->post([worker = worker_] { worker->teardown(); });
    // The callback is taken out first, so a second stopCapture() or the destructor does not run it
    // again.
    if (auto stopped = std::exchange(onStop_, {})) stopped();
}

void PortalCaptureStream::updateConfiguration(const StreamConfiguration& configuration) {
    queue_->post([worker = worker_, configuration] { worker->reconfigure(configuration); });
}

}  // namespace ondrava
