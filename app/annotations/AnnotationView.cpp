/*
 * Keeps the annotations shown, by key and in drawing order, and draws them into a kept image that
 * the widget's paint only copies from. Changes gather as a stale region plus a list of new keys,
 * and a single frame timer draws them together. The stale region is cleared and redrawn from every
 * drawing reaching into it, while new drawings with nothing stale beneath are painted straight on
 * top. The tick expires drawings, advances the phase and marks pulsing ones stale.
 */
#include "app/annotations/AnnotationView.h"

#include <algorithm>

#include <QPaintEvent>
#include <QPainter>
#include <QUuid>

#include "app/annotations/AnnotationPainter.h"

namespace ondrava {

AnnotationView::AnnotationView(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AnnotationView::add(Annotation a) {
    // An empty id gets a fresh random key, so such drawings never replace one another.
    std::string key = a.id.empty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() : a.id;
    std::optional<TimePoint> expires;
    if (a.ttl > 0) {
        expires = queue_->now() + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(a.ttl));
    }
    // Replacing removes the old entry first, so the new one lands at the end of order_ and draws
    // on top; only a new key counts against maxShown.
    if (items_.contains(key)) {
        remove(key);
    } else if (items_.size() >= maxShown) {
        remove(order_.front());
    }
    const double ink = AnnotationPainter::penLength(a);
    // Drops the oldest pens until the new pen's ink fits, stopping when no pen is left.
    while (ink > 0 && penInk_ + ink > maxPenInk) {
        const auto oldestPen = std::find_if(order_.begin(), order_.end(), [&](const std::string& k) {
            return items_.at(k).a.kind == Annotation::Kind::pen;
        });
        if (oldestPen == order_.end()) break;
        // The key is copied because remove() erases it from order_, which the iterator points
        // into.
        remove(std::string(*oldestPen));
    }
    penInk_ += ink;
    // Bounds depend on the current size; resizeEvent recomputes them.
    const QRect bounds = AnnotationPainter::bounds(a, size()).toAlignedRect();
    items_.insert_or_assign(key, Item{std::move(a), expires, bounds, std::nullopt, 0});
    new_.push_back(key);
    order_.push_back(std::move(key));
    shapeChanged_ = true;
    scheduleFrame();
}

void AnnotationView::clear() {
    items_.clear();
    penInk_ = 0;
    order_.clear();
    new_.clear();
    // Marking the whole view stale makes the next frame clear every pixel the old drawings left.
    redraw(rect());
    shapeChanged_ = true;
}

void AnnotationView::start() {
    if (timer_.active()) return;
    timer_ = queue_->every(tickInterval, [this] { tick(); });
}

void AnnotationView::stop() { timer_.cancel(); }

const Annotation* AnnotationView::find(const std::string& key) const {
    const auto it = items_.find(key);
    return it == items_.end() ? nullptr : &it->second.a;
}

bool AnnotationView::animating() const {
    return std::any_of(items_.begin(), items_.end(), [](const auto& entry) { return entry.second.a.pulse; });
}

QRegion AnnotationView::shape() {
    QRegion all;
    for (const std::string& key : order_) {
        Item& item = items_.at(key);
        // A still drawing's shape is built once; a pulsing one is rebuilt only when the phase has
        // moved since.
        if (!item.shape || (item.a.pulse && item.shapePhase != phase_)) {
            item.shape = AnnotationPainter::shape(item.a, size(), phase_);
            item.shapePhase = phase_;
        }
        all += *item.shape;
    }
    return all;
}

QRect AnnotationView::reach() const {
    QRect all;
    for (const auto& [key, item] : items_) all |= item.bounds;
    return all & rect();
}

void AnnotationView::remove(const std::string& key) {
    const auto it = items_.find(key);
    if (it == items_.end()) return;
    redraw(it->second.bounds);
    // Clamped at 0 so the running sum never goes negative.
    penInk_ = std::max(0.0, penInk_ - AnnotationPainter::penLength(it->second.a));
    items_.erase(it);
    std::erase(order_, key);
    std::erase(new_, key);
    shapeChanged_ = true;
}

void AnnotationView::tick() {
    const TimePoint now = queue_->now();
    std::vector<std::string> expired;
    // Keys are collected first because remove() erases from items_, which this loop walks.
    for (const auto& [key, item] : items_) {
        if (item.expires && *item.expires < now) expired.push_back(key);
    }
    for (const std::string& key : expired) remove(key);
    phase_ += phaseStep;
    // Only what pulses changes with the phase; a still drawing is left as drawn.
    for (const auto& [key, item] : items_) {
        if (item.a.pulse) {
            redraw(item.bounds);
            shapeChanged_ = true;
        }
    }
}

void AnnotationView::redraw(const QRect& area) {
    stale_ += area;
    scheduleFrame();
}

void AnnotationView::scheduleFrame() {
    if (frame_.active()) return;
    // Waits at least frameInterval, longer when the last frame was slow. For example, a frame that
    // took 30 ms sets nextFrame_ 30 ms past its end, so the next frame waits 30 ms.
    const Duration wait = std::max(frameInterval, nextFrame_ - queue_->now());
    frame_ = queue_->after(wait, [this] { renderFrame(); });
}

void AnnotationView::renderPending() {
    if (!frame_.active()) return;
    frame_.cancel();
    renderFrame();
}

void AnnotationView::renderFrame() {
    frame_.cancel();
    const TimePoint started = queue_->now();
    const QSize target = size() * devicePixelRatioF();
    // A new size or pixel ratio needs a new, empty image, so everything becomes stale and the new
    // list is covered by that full redraw.
    if (canvas_.size() != target) {
        canvas_ = QImage(target, QImage::Format_ARGB32_Premultiplied);
        canvas_.setDevicePixelRatio(devicePixelRatioF());
        canvas_.fill(Qt::transparent);
        stale_ = rect();
        new_.clear();
    }
    QRegion changed = stale_;
    const QSizeF viewSize = size();
    if (!canvas_.isNull()) {
        QPainter painter(&canvas_);
        if (!stale_.isEmpty()) {
            // Drawings added since the last frame are drawn with the rest of what lies in the stale area.
            for (const std::string& key : new_) stale_ += items_.at(key).bounds;
            const QRect reach = stale_.boundingRect();
            painter.setClipRegion(stale_);
            // Source mode makes the fill write transparent pixels instead of blending over the old
            // ones.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(reach, Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            for (const std::string& key : order_) {
                const Item& item = items_.at(key);
                if (stale_.intersects(item.bounds)) AnnotationPainter::paint(painter, item.a, viewSize, phase_);
            }
            changed = stale_;
        } else {
            for (const std::string& key : new_) {
                const Item& item = items_.at(key);
                AnnotationPainter::paint(painter, item.a, viewSize, phase_);
                changed += item.bounds;
            }
        }
    }
    stale_ = QRegion();
    new_.clear();
    update(changed);
    const bool shapeChanged = std::exchange(shapeChanged_, false);
    // The next frame may start no sooner than this frame's own duration after now.
    nextFrame_ = queue_->now() + (queue_->now() - started);
    if (onRender_) onRender_(shapeChanged);
}

void AnnotationView::resizeEvent(QResizeEvent*) {
    for (auto& [key, item] : items_) {
        item.bounds = AnnotationPainter::bounds(item.a, size()).toAlignedRect();
        item.shape.reset();
    }
    shapeChanged_ = true;
    redraw(rect());
}

void AnnotationView::paintEvent(QPaintEvent* event) {
    // A paint the window system asks for shows what is current, not the last frame.
    renderPending();
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(event->rect(), Qt::transparent);
    // The canvas is in device pixels, so the source rectangle is scaled by the pixel ratio.
    if (!canvas_.isNull()) painter.drawImage(event->rect(), canvas_, QRectF(event->rect().topLeft() * devicePixelRatioF(), event->rect().size() * devicePixelRatioF()));
}

}  // namespace ondrava
