#include "platform/x11/X11CaptureStream.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "app/base/FrameStamps.h"
#include "app/screen/FrameScaler.h"
#include "platform/x11/X11CaptureCursor.h"
#include "platform/x11/X11CaptureDamage.h"
#include "platform/x11/X11CaptureGrabber.h"
#include "platform/x11/X11LingeringCover.h"
#include "platform/x11/X11Monitors.h"
#include "platform/x11/X11OwnWindowEraser.h"
#include "platform/x11/X11OwnWindows.h"

namespace ondrava {
namespace {

// Root rectangles as rectangles of the image of `area`.
ImageChanges changesIn(const std::vector<X11Rect>& rects, const X11Rect& area) {
    std::vector<ImageRect> parts;
    parts.reserve(rects.size());
    for (const auto& r : rects) {
        const auto inside = r.intersected(area);
        if (!inside.empty()) parts.push_back({inside.x - area.x, inside.y - area.y, inside.width, inside.height});
    }
    return ImageChanges::only(std::move(parts));
}

// The parts of root rectangles `rects` that lie in the bands of rows (of `area`) from top to bottom.
std::vector<X11Rect> withinRows(const std::vector<X11Rect>& rects,
                                const std::vector<std::pair<std::int64_t, std::int64_t>>& bands, const X11Rect& area) {
    std::vector<X11Rect> out;
    for (const auto& [top, bottom] : bands) {
        const X11Rect rows{area.x, area.y + top, area.width, bottom - top};
        for (const auto& r : rects) {
            if (const auto part = r.intersected(rows); !part.empty()) out.push_back(part);
        }
    }
    return out;
}

}  // namespace

class X11CaptureStream::Worker : public std::enable_shared_from_this<Worker> {
public:
    // The queue outlives the worker: the stream holds both, and queued work dies with the queue.
    Worker(MainQueue& queue, std::shared_ptr<X11CaptureContext> context, CaptureFilter filter,
           StreamConfiguration configuration, StreamOutput output, const CaptureStream* owner)
        : queue_(queue),
          context_(std::move(context)),
          filter_(std::move(filter)),
          configuration_(configuration),
          output_(std::move(output)),
          owner_(owner) {}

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
    void schedule();
    void tick();
    void drainEvents();
    bool readLayout();
    void finish(int code, const char* description);
    void deliver(const CapturedImage& image);
    void release();
    X11Rect area() const { return {monitor_->x, monitor_->y, monitor_->width, monitor_->height}; }

    MainQueue& queue_;
    const std::shared_ptr<X11CaptureContext> context_;
    const CaptureFilter filter_;
    StreamConfiguration configuration_;
    const StreamOutput output_;
    const CaptureStream* const owner_;

    std::shared_ptr<X11CaptureConnection> connection_;
    std::optional<X11Monitor> monitor_;
    std::unique_ptr<X11CaptureGrabber> grabber_;
    std::unique_ptr<X11CaptureDamage> damage_;
    std::unique_ptr<X11CaptureCursor> cursor_;
    std::unique_ptr<X11OwnWindows> ownWindows_;
    std::unique_ptr<X11OwnWindowEraser> eraser_;
    FrameScaler scaler_{&BandPool::shared()};
    std::vector<X11Rect> lastCovered_;  // what our windows covered in the last grab
    // The area whose picture the grab buffer holds, all of it, as the last grab read it and with our windows
    // erased: rows of it may be read again alone.
    std::optional<X11Rect> grabbedWhole_;
    X11LingeringCover lingering_;
    Timer timer_;
    std::optional<TimePoint> lastGrab_;
    TimePoint lastLayoutRead_{};
    bool layoutChanged_ = false;

    std::mutex deliverLock_;
    bool stopped_ = false;
};

void X11CaptureStream::Worker::start(const std::function<void(std::optional<CaptureError>)>& done) {
    auto opened = context_->connection();
    if (auto* error = std::get_if<CaptureError>(&opened)) return done(*error);
    connection_ = std::get<std::shared_ptr<X11CaptureConnection>>(opened);
    if (!x11VisualIsBgrx(*connection_)) {
        connection_.reset();
        return done(CaptureError{"x11", 3, "Màn hình X dùng định dạng điểm ảnh không hỗ trợ."});
    }
    if (!readLayout()) {
        connection_.reset();
        return done(CaptureError{"x11", 4, "Không thấy màn hình đã chọn."});
    }
    lastLayoutRead_ = queue_.now();
    grabber_ = std::make_unique<X11CaptureGrabber>(*connection_, monitor_->width, monitor_->height);
    if (!grabber_->valid()) {
        release();
        return done(CaptureError{"x11", 5, "Không cấp được bộ nhớ để chụp màn hình."});
    }
    auto* display = connection_->display();
    XRRSelectInput(display, connection_->root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    ownWindows_ = std::make_unique<X11OwnWindows>(*connection_, filter_.excludedProcessIds);
    ownWindows_->start();
    damage_ = std::make_unique<X11CaptureDamage>(*connection_, *ownWindows_);
    cursor_ = std::make_unique<X11CaptureCursor>(*connection_);
    eraser_ = std::make_unique<X11OwnWindowEraser>(*connection_, *ownWindows_);
    schedule();
    // The first image goes out at once rather than one interval later.
    queue_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tick();
    });
    done(std::nullopt);
}

void X11CaptureStream::Worker::schedule() {
    const auto interval = std::chrono::duration_cast<Duration>(configuration_.minimumFrameInterval);
    timer_ = queue_.every(interval > Duration::zero() ? interval : Duration(std::chrono::milliseconds(500)),
                           [weak = weak_from_this()] {
                               if (auto self = weak.lock()) self->tick();
                           });
}

void X11CaptureStream::Worker::reconfigure(const StreamConfiguration& configuration) {
    const bool paceChanged = configuration.minimumFrameInterval != configuration_.minimumFrameInterval;
    configuration_ = configuration;
    if (!monitor_) return;
    scaler_.forget();
    lastGrab_.reset();
    if (paceChanged) schedule();
}

// Reads the monitors again; false when ours is gone. A monitor that changed size gets a new grabber.
bool X11CaptureStream::Worker::readLayout() {
    const auto monitors = readX11Monitors(connection_->display());
    if (!monitors) return false;
    for (const auto& m : *monitors) {
        if (m.id != filter_.displayId) continue;
        const bool resized = monitor_ && (m.width != monitor_->width || m.height != monitor_->height);
        monitor_ = m;
        if (resized) {
            grabber_ = std::make_unique<X11CaptureGrabber>(*connection_, m.width, m.height);
            scaler_.forget();
            lastGrab_.reset();
            if (!grabber_->valid()) return false;
        }
        return true;
    }
    return false;
}

void X11CaptureStream::Worker::drainEvents() {
    auto* display = connection_->display();
    while (!connection_->lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        const int randr = connection_->randrEventBase();
        if (event.type == randr + RRScreenChangeNotify || event.type == randr + RRNotify) {
            XRRUpdateConfiguration(&event);
            layoutChanged_ = true;
        }
        if (ownWindows_) ownWindows_->handleEvent(event);
        if (damage_) damage_->handleEvent(event);
    }
}

void X11CaptureStream::Worker::tick() {
    if (!monitor_ || !connection_ || stopped()) return;
    FrameStamps::mark(FrameStamps::Stage::tick);
    drainEvents();
    if (connection_->lost()) return finish(1, "Mất kết nối với máy chủ X.");
    bool force = !lastGrab_;
    const TimePoint now = queue_.now();
    // Not every server reports a change of its monitor list, so it is read again now and then.
    if (layoutChanged_ || now - lastLayoutRead_ >= forcedGrabEvery) {
        layoutChanged_ = false;
        lastLayoutRead_ = now;
        if (!readLayout()) {
            if (connection_->lost()) return finish(1, "Mất kết nối với máy chủ X.");
            return finish(6, "Màn hình đang chia sẻ không còn nữa.");
        }
        force = force || !lastGrab_;
    }
    const X11Rect screen = area();
    const auto coveringWindows = ownWindows_->coveringWindows(screen);
    std::vector<X11Rect> covered;
    for (const auto& window : coveringWindows) covered.insert(covered.end(), window.rects.begin(), window.rects.end());
    // Our own windows' repaints (the overlay's, ten times a second while drawings show) change nothing the
    // frames show: they wake no grab.
    X11Damaged damaged = damage_->takeDamage(screen, covered);
    FrameStamps::mark(FrameStamps::Stage::damage);
    const X11Rect pointerBefore = cursor_->bounds();
    const bool pointer = configuration_.showsCursor && cursor_->update(screen);
    const bool hinted = damaged.any() || pointer || covered != lastCovered_;
    if (!force && !hinted && now - *lastGrab_ < forcedGrabEvery) return;
    lastGrab_ = now;
    if (pointer) {
        damaged.rects.push_back(pointerBefore);
        damaged.rects.push_back(cursor_->bounds());
    }

    if (!covered.empty() && connection_->hasComposite()) damage_->watchWindowsBeneath();
    if (covered != lastCovered_) {
        // Where our windows came or went, the picture shows something else now.
        damaged.rects.insert(damaged.rects.end(), covered.begin(), covered.end());
        damaged.rects.insert(damaged.rects.end(), lastCovered_.begin(), lastCovered_.end());
        lastCovered_ = covered;
    }
    // A compositing manager paints more than the windows hold (shadows, borders blended, effects): its
    // picture is kept, and only where ours are drawn is the desktop composited again.
    const auto lingering = lingering_.update(covered, now);
    damaged.rects.insert(damaged.rects.end(), lingering_.expired().begin(), lingering_.expired().end());
    const bool fromScreen = (!covered.empty() || !lingering.empty()) && connection_->compositingManagerRuns() &&
                            eraser_->eraseFromScreen(coveringWindows, lingering, screen, *grabber_, now);
    const bool whole = !fromScreen && covered.size() == 1 && covered.front() == screen &&
                       eraser_->rebuildWhole(screen, *grabber_);
    if (!fromScreen && !whole) {
        // Where only a little changed, only the rows it spans are read again: the server copies that much
        // instead of the whole monitor. Our windows (the stop bar is always up) are erased again wherever
        // they are, so rows read again beside them carry none of their pixels into the picture.
        const bool partly = grabbedWhole_ == screen && !force && hinted && !damaged.everything && lingering.empty();
        std::vector<X11Rect> reread = damaged.rects;
        // The pointer drawn into the last picture must go wherever it was, moved or not.
        if (configuration_.showsCursor) {
            reread.push_back(pointerBefore);
            reread.push_back(cursor_->bounds());
        }
        const auto bands = partly ? X11CaptureGrabber::rowBands(reread, screen) : std::nullopt;
        bool grabbed = true;
        if (bands) {
            for (const auto& [top, bottom] : *bands) grabbed = grabbed && grabber_->grabRows(screen.x, screen.y, top, bottom);
        } else {
            grabbed = grabber_->grab(screen.x, screen.y);
        }
        if (!grabbed) {
            // The hints taken for this grab are gone with it.
            grabbedWhole_.reset();
            scaler_.forget();
            if (connection_->lost()) finish(1, "Mất kết nối với máy chủ X.");
            return;
        }
        // Rows not read again still hold our windows erased, as the last grab left them.
        eraser_->erase(bands ? withinRows(covered, *bands, screen) : covered, screen, grabber_->pixels(),
                       grabber_->stride());
        grabbedWhole_ = screen;
    } else {
        grabbedWhole_.reset();
    }
    if (configuration_.showsCursor) cursor_->draw(screen, grabber_->pixels(), grabber_->stride());
    FrameStamps::mark(FrameStamps::Stage::grab);
    const CapturedImage grabbed{grabber_->pixels(), grabber_->width(), grabber_->height(), grabber_->stride()};
    // A grab without any hint is the periodic look at a screen whose hints may miss something: all of it is
    // scaled and compared again.
    const auto scaled = scaler_.scale(grabbed, configuration_.width, configuration_.height,
                                      force || damaged.everything || !hinted ? ImageChanges::all()
                                                                             : changesIn(damaged.rects, screen));
    if (!scaled || scaler_.unchanged()) return;
    FrameStamps::mark(FrameStamps::Stage::scale);
    deliver(*scaled);
}

void X11CaptureStream::Worker::deliver(const CapturedImage& image) {
    // Held while the frame is handed over, so that stopCapture() returns only once no frame is in flight.
    std::lock_guard guard(deliverLock_);
    if (stopped_ || !output_.onFrame) return;
    output_.onFrame(*owner_, image);
}

void X11CaptureStream::Worker::finish(int code, const char* description) {
    bool report = false;
    {
        std::lock_guard guard(deliverLock_);
        report = !stopped_;
        stopped_ = true;
    }
    release();
    if (report && output_.onStopped) output_.onStopped(CaptureError{"x11", code, description});
}

void X11CaptureStream::Worker::release() {
    timer_.cancel();
    eraser_.reset();
    damage_.reset();
    cursor_.reset();
    ownWindows_.reset();
    grabber_.reset();
    monitor_.reset();
    if (connection_ && !connection_->lost()) {
        // Events selected for this stream must not pile up in the connection once nobody reads them.
        auto* display = connection_->display();
        XSelectInput(display, connection_->root(), NoEventMask);
        XRRSelectInput(display, connection_->root(), 0);
        XSync(display, True);
        connection_->takeError();
    }
    connection_.reset();
}

X11CaptureStream::X11CaptureStream(std::shared_ptr<MainQueue> captureQueue, std::shared_ptr<X11CaptureContext> context,
                                   const CaptureFilter& filter, const StreamConfiguration& configuration,
                                   StreamOutput output)
    : queue_(std::move(captureQueue)),
      worker_(std::make_shared<Worker>(*queue_, std::move(context), filter, configuration, std::move(output), this)) {}

X11CaptureStream::~X11CaptureStream() { stopCapture(); }

void X11CaptureStream::startCapture(std::function<void(std::optional<CaptureError>)> done) {
    queue_->post([worker = worker_, done = std::move(done)] { worker->start(done); });
}

void X11CaptureStream::stopCapture() {
    worker_->markStopped();
    queue_->post([worker = worker_] { worker->teardown(); });
}

void X11CaptureStream::updateConfiguration(const StreamConfiguration& configuration) {
    queue_->post([worker = worker_, configuration] { worker->reconfigure(configuration); });
}

}  // namespace ondrava
