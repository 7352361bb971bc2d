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
    std::string key = a.id.empty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() : a.id;
    std::optional<TimePoint> expires;
    if (a.ttl > 0) {
        expires = queue_->now() + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(a.ttl));
    }
    std::erase(order_, key);
    if (!items_.contains(key) && items_.size() >= maxShown) {
        items_.erase(order_.front());
        order_.erase(order_.begin());
    }
    items_.insert_or_assign(key, Item{std::move(a), expires});
    order_.push_back(std::move(key));
    markForRedraw(true);
}

void AnnotationView::clear() {
    items_.clear();
    order_.clear();
    markForRedraw(true);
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

void AnnotationView::tick() {
    const TimePoint now = queue_->now();
    const auto expired = std::erase_if(items_, [&](const auto& entry) {
        return entry.second.expires && *entry.second.expires < now;
    });
    if (expired > 0) std::erase_if(order_, [&](const std::string& key) { return !items_.contains(key); });
    phase_ += phaseStep;
    if (!items_.empty() || expired > 0) markForRedraw(expired > 0);
}

void AnnotationView::markForRedraw(bool contentChanged) {
    update();
    if (onRedraw_) onRedraw_(contentChanged);
}

void AnnotationView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(event->rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QSizeF size = this->size();
    for (const std::string& key : order_) {
        const auto it = items_.find(key);
        if (it != items_.end()) AnnotationPainter::paint(painter, it->second.a, size, phase_);
    }
}

}  // namespace ondrava
