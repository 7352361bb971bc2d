/*
 * Runs one capture stream from a wlroots output. The public methods only post to the capture
 * queue, where a Worker holds all stream state. The WlrScreencopySource lives on the Wayland
 * connection's thread inside a WlrCopier and is reached through connection_->post. Its results
 * come back to the capture queue through weak pointers, so none reaches a destroyed Worker. Each
 * cycle runs ask(), then process() or copyFailed(), then scheduleNext(), which waits out the
 * minimum frame interval counted from the last ask. The only state shared across threads is
 * stopped_, guarded by deliverLock_, which deliver() also holds while a frame is handed over.
 */
#include "platform/wlroots/WlrScreencopyStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "app/screen/FrameScaler.h"
#include "app/session/AgentLog.h"
#include "platform/wlroots/WlrOutputs.h"
#include "platform/wlroots/WlrPixels.h"
#include "platform/wlroots/WlrScreencopySource.h"

namespace ondrava {
namespace {

// What our own windows are painted with where they cover the screen.
constexpr std::uint8_t flatGrey = 0x40;

// The part of `rect` (layout coordinates) over `output`, in pixels of a copy of width x height.
std::optional<ImageRect> inCopy(const GlobalRect& rect, const WaylandOutput& output, std::int64_t width,
                                std::int64_t height) {
    // An output without a size cannot be mapped, so nothing of it counts as covered.
    if (output.width <= 0 || output.height <= 0) return std::nullopt;
    // Converts layout units to copy pixels. An output 1280 wide copied at 2560 pixels gives sx =
    // 2, so a window from x 100 to 200 on an output at x 0 covers pixels 200 to 400. floor and
    // ceil round outward so partly covered pixels are painted too, and the clamps keep the result
    // inside the copy.
    const double sx = static_cast<double>(width) / static_cast<double>(output.width);
    const double sy = static_cast<double>(height) / static_cast<double>(output.height);
    const auto left = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((rect.x - output.x) * sx)), 0, width);
    const auto top = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((rect.y - output.y) * sy)), 0, height);
    const auto right = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::ceil((rect.x + rect.width - output.x) * sx)), 0, width);
    const auto bottom = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::ceil((rect.y + rect.height - output.y) * sy)), 0, height);
    if (right <= left || bottom <= top) return std::nullopt;
    return ImageRect{left, top, right - left, bottom - top};
}

}  // namespace

CaptureError wlrConnectionLost() { return {"wayland", 1, "Mất kết nối với màn hình Wayland."}; }

// The screen copier of one stream: touched only on the Wayland connection's thread.
struct WlrCopier {
    // Shared between the Worker and the tasks posted to the connection thread; the source inside
    // is made there on the first ask and reset there by release().
    std::unique_ptr<WlrScreencopySource> source;
};

class WlrScreencopyStream::Worker : public std::enable_shared_from_this<Worker> {
public:
    Worker(std::shared_ptr<MainQueue> queue, std::shared_ptr<WaylandConnection> connection, CaptureFilter filter,
           StreamConfiguration configuration, StreamOutput output, const CaptureStream* owner, WlrCoverFinders ownWindows)
        : queue_(std::move(queue)),
          connection_(std::move(connection)),
          filter_(std::move(filter)),
          configuration_(configuration),
          output_(std::move(output)),
          owner_(owner),
          ownWindows_(std::move(ownWindows)) {}

    ~Worker() { release(); }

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
    void ask();
    void process(const WlrScreenCopy& copy);
    void copyFailed(std::uint64_t number);
    void outputsChanged();
    void scheduleNext();
    std::vector<ImageRect> coveredIn(std::int64_t width, std::int64_t height);
    void deliver(const CapturedImage& image);
    void finish(const CaptureError& error);
    void release();
    // Runs `work` on the capture queue for as long as this worker lives.
    std::function<void()> onQueue(std::function<void(Worker&)> work) {
        return [weak = weak_from_this(), queue = queue_, work = std::move(work)] {
            queue->post([weak, work] {
                if (auto self = weak.lock()) work(*self);
            });
        };
    }

    const std::shared_ptr<MainQueue> queue_;
    const std::shared_ptr<WaylandConnection> connection_;
    const CaptureFilter filter_;
    StreamConfiguration configuration_;
    const StreamOutput output_;
    const CaptureStream* const owner_;
    const WlrCoverFinders ownWindows_;

    std::optional<WaylandOutput> screen_;  // the output captured, as last described
    std::shared_ptr<WlrCopier> copier_;
    WlrCoverFinder covers_;
    std::uint64_t lostHandle_ = 0;
    std::uint64_t outputsHandle_ = 0;
    std::uint64_t requests_ = 0;
    std::uint64_t outstanding_ = 0;  // the copy asked for and not yet come, 0 when none
    // Starts true so that the first copy is whole, since the image is built from nothing.
    bool nextWhole_ = true;
    TimePoint lastAsked_{};
    Timer timer_;
    std::vector<std::uint8_t> image_;  // the latest copy as B, G, R, X rows, our windows painted over
    std::int64_t width_ = 0, height_ = 0;
    std::vector<ImageRect> lastCovered_;
    FrameScaler scaler_{&BandPool::shared()};

    std::mutex deliverLock_;
    bool stopped_ = false;
};

// The checks run from the connection to the protocol to the chosen output, each with its own error
// code. Only after all of them pass are the copier, the cover finder and the handlers set up.
void WlrScreencopyStream::Worker::start(const std::function<void(std::optional<CaptureError>)>& done) {
    if (connection_->lost()) return done(wlrConnectionLost());
    if (!connection_->advertises("zwlr_screencopy_manager_v1")) {
        return done(CaptureError{"wayland", 2, "Trình quản lý cửa sổ không cho chụp màn hình."});
    }
    screen_ = wlrOutputById(connection_->outputs(), filter_.displayId);
    if (!screen_) return done(CaptureError{"wayland", 4, "Không thấy màn hình đã chọn."});
    copier_ = std::make_shared<WlrCopier>();
    // The cover finder is made here, on the capture queue, once per stream, for the processes the
    // filter excludes.
    if (ownWindows_) covers_ = ownWindows_(filter_.excludedProcessIds);
    lostHandle_ = connection_->whenLost(onQueue([](Worker& w) { w.finish(wlrConnectionLost()); }));
    outputsHandle_ = connection_->whenOutputsChange(onQueue([](Worker& w) { w.outputsChanged(); }));
    ask();
    done(std::nullopt);
}

void WlrScreencopyStream::Worker::ask() {
    if (!screen_ || stopped()) return;
    const auto number = ++requests_;
    outstanding_ = number;
    lastAsked_ = queue_->now();
    // A whole copy is asked for once; later copies ask only for changes unless something sets
    // nextWhole_ again.
    const bool whole = nextWhole_;
    nextWhole_ = false;
    const auto ready = [weak = weak_from_this(), queue = queue_](const WlrScreenCopy& copy) {
        queue->post([weak, copy] {
            if (auto self = weak.lock()) self->process(copy);
        });
    };
    const auto failed = [weak = weak_from_this(), queue = queue_](std::uint64_t n) {
        queue->post([weak, n] {
            if (auto self = weak.lock()) self->copyFailed(n);
        });
    };
    // Everything the task needs is captured by value, because it runs on the connection's thread
    // rather than on the capture queue.
    connection_->post([connection = connection_, copier = copier_, ready, failed, id = screen_->id, whole,
                       cursor = configuration_.showsCursor, number] {
        if (!copier->source) copier->source = WlrScreencopySource::create(*connection, ready, failed);
        // A missing screencopy manager or a vanished output ends in failed(), which reaches
        // copyFailed() just as a compositor failure does.
        if (!copier->source || !copier->source->request(id, !whole, cursor, number)) failed(number);
    });
}

void WlrScreencopyStream::Worker::process(const WlrScreenCopy& copy) {
    // A copy whose number is not the outstanding one belongs to a request that has since been
    // replaced, for example by reconfigure(), and is dropped.
    if (stopped() || copy.request != outstanding_) return;
    outstanding_ = 0;
    const auto layout = wlrPixelLayout(copy.format);
    if (layout == WlrPixelLayout::unsupported) {
        return finish(CaptureError{"wayland", 3, "Màn hình dùng định dạng điểm ảnh không hỗ trợ."});
    }
    ImageChanges changes = copy.changes;
    // On a new size, for example after a mode change, the image is reallocated as black and the
    // cover history and the scaler's state are dropped. The whole image then counts as changed.
    if (copy.width != width_ || copy.height != height_) {
        width_ = copy.width;
        height_ = copy.height;
        image_.assign(static_cast<std::size_t>(width_ * height_ * 4), 0);
        lastCovered_.clear();
        scaler_.forget();
        changes = ImageChanges::all();
    }
    // Damage comes in the copy's rows; flipping puts it into the image's rows, matching what
    // copyToBgrx does.
    for (auto& r : changes.rects) r = wlrDamageInImage(r, height_, copy.upsideDown);
    // Where our windows are, were, or came and went, the picture shows something else now.
    const auto covered = coveredIn(width_, height_);
    // Adding the covered rectangles, old and new, makes those rows get recopied, so a window that
    // moved leaves no grey behind.
    if (!changes.everything) {
        changes.rects.insert(changes.rects.end(), covered.begin(), covered.end());
        changes.rects.insert(changes.rects.end(), lastCovered_.begin(), lastCovered_.end());
    }
    copyToBgrx(copy.pixels, copy.stride, width_, height_, layout, copy.upsideDown, changes, image_.data());
    // Painting happens after the copy so that it overwrites the fresh rows; inCopy keeps each
    // rectangle inside the image.
    for (const auto& r : covered) {
        for (std::int64_t y = r.y; y < r.y + r.height; ++y) {
            std::memset(image_.data() + (y * width_ + r.x) * 4, flatGrey, static_cast<std::size_t>(r.width * 4));
        }
    }
    lastCovered_ = covered;
    const CapturedImage image{image_.data(), width_, height_, width_ * 4};
    const auto scaled = scaler_.scale(image, configuration_.width, configuration_.height, changes);
    // Nothing is sent when the scaler reports its result unchanged; the next copy is scheduled
    // either way.
    if (scaled && !scaler_.unchanged()) deliver(*scaled);
    scheduleNext();
}

std::vector<ImageRect> WlrScreencopyStream::Worker::coveredIn(std::int64_t width, std::int64_t height) {
    std::vector<ImageRect> rects;
    if (!covers_ || !screen_) return rects;
    const GlobalRect area{static_cast<double>(screen_->x), static_cast<double>(screen_->y),
                          static_cast<double>(screen_->width), static_cast<double>(screen_->height)};
    for (const auto& r : covers_(area)) {
        if (const auto part = inCopy(r, *screen_, width, height)) rects.push_back(*part);
    }
    return rects;
}

// With a 33 ms interval, a copy asked for at t and handled at t + 20 ms waits 13 ms more. When the
// copy took longer than the interval, the next one is asked for at once.
void WlrScreencopyStream::Worker::scheduleNext() {
    if (stopped()) return;
    const auto interval = std::chrono::duration_cast<Duration>(configuration_.minimumFrameInterval);
    const auto wait = lastAsked_ + interval - queue_->now();
    if (wait <= Duration::zero()) return ask();
    timer_ = queue_->after(wait, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->ask();
    });
}

void WlrScreencopyStream::Worker::copyFailed(std::uint64_t number) {
    // Stale failures are dropped like stale copies. A lost connection or a vanished output ends
    // the stream; any other failure is retried.
    if (stopped() || number != outstanding_) return;
    outstanding_ = 0;
    if (connection_->lost()) return finish(wlrConnectionLost());
    if (!wlrOutputById(connection_->outputs(), filter_.displayId)) {
        return finish(CaptureError{"wayland", 6, "Màn hình đang chia sẻ không còn nữa."});
    }
    // A copy can fail while the output changes its mode; the next one is asked for whole, an interval on.
    nextWhole_ = true;
    scheduleNext();
}

void WlrScreencopyStream::Worker::outputsChanged() {
    if (stopped() || !screen_) return;
    const auto now = wlrOutputById(connection_->outputs(), filter_.displayId);
    if (!now) return finish(CaptureError{"wayland", 6, "Màn hình đang chia sẻ không còn nữa."});
    // The new position and size feed coveredIn(); the copy size itself comes with the next copy.
    screen_ = now;
}

void WlrScreencopyStream::Worker::reconfigure(const StreamConfiguration& configuration) {
    // The configuration is kept even before start(), so that a stream not yet started runs with
    // it.
    configuration_ = configuration;
    if (!screen_) return;
    scaler_.forget();
    // The new size comes with the next copy, which is asked for at once, whole, in place of one waiting for a
    // change that may not come.
    nextWhole_ = true;
    // With a copy outstanding, asking again replaces that request in the source and renumbers it,
    // so the old result is ignored. With none outstanding, the scheduled ask picks up nextWhole_.
    if (outstanding_ != 0) ask();
}

void WlrScreencopyStream::Worker::deliver(const CapturedImage& image) {
    // Held while the frame is handed over, so that stopCapture() returns only once no frame is in flight.
    std::lock_guard guard(deliverLock_);
    if (stopped_ || !output_.onFrame) return;
    output_.onFrame(*owner_, image);
}

void WlrScreencopyStream::Worker::finish(const CaptureError& error) {
    bool report = false;
    {
        std::lock_guard guard(deliverLock_);
        // Only the first stop reports; a stream already stopped by stopCapture() or by an earlier
        // error ends quietly.
        report = !stopped_;
        stopped_ = true;
    }
    // Released before onStopped runs, so the handler finds no timer or connection handlers left to
    // call back.
    release();
    if (report) {
        AgentLog::shared().add("[màn hình] Chụp màn hình Wayland dừng: " + error.description);
        if (output_.onStopped) output_.onStopped(error);
    }
}

void WlrScreencopyStream::Worker::release() {
    // Undoes start(). Each step tolerates running twice, since finish(), teardown() and the
    // destructor can all reach it.
    timer_.cancel();
    // The cover finder is let go here, on the capture queue, as its factory requires.
    covers_ = nullptr;
    if (lostHandle_) connection_->forget(lostHandle_);
    if (outputsHandle_) connection_->forget(outputsHandle_);
    lostHandle_ = outputsHandle_ = 0;
    // The copier's Wayland objects are let go on their own thread.
    if (copier_) connection_->post([copier = std::move(copier_)] { copier->source.reset(); });
    copier_.reset();
    screen_.reset();
    outstanding_ = 0;
}

WlrScreencopyStream::WlrScreencopyStream(std::shared_ptr<MainQueue> captureQueue,
                                         std::shared_ptr<WaylandConnection> connection, const CaptureFilter& filter,
                                         const StreamConfiguration& configuration, StreamOutput output,
                                         const WlrCoverFinders& ownWindows)
    : queue_(std::move(captureQueue)),
      worker_(std::make_shared<Worker>(queue_, std::move(connection), filter, configuration, std::move(output), this,
                                       ownWindows)) {}

WlrScreencopyStream::~WlrScreencopyStream() { stopCapture(); }

void WlrScreencopyStream::startCapture(std::function<void(std::optional<CaptureError>)> done) {
    queue_->post([worker = worker_, done = std::move(done)] { worker->start(done); });
}

// Setting the flag here, on the caller's thread rather than on the queue, stops deliveries at
// once. The Worker's state is torn down later on the capture queue, where it lives.
void WlrScreencopyStream::stopCapture() {
    worker_->markStopped();
    queue_->post([worker = worker_] { worker->teardown(); });
}

void WlrScreencopyStream::updateConfiguration(const StreamConfiguration& configuration) {
    queue_->post([worker = worker_, configuration] { worker->reconfigure(configuration); });
}

}  // namespace ondrava
