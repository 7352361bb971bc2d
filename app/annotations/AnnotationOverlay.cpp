#include "app/annotations/AnnotationOverlay.h"

#include <QScreen>

#include "app/windowing/WindowLevel.h"

namespace ondrava {

AnnotationOverlay::AnnotationOverlay(std::shared_ptr<MainQueue> queue, ScreenLookup screenFor,
                                     std::shared_ptr<DesktopWindowing> desktop)
    : queue_(std::move(queue)),
      screenFor_(std::move(screenFor)),
      desktop_(std::move(desktop)),
      ownedView_(std::make_unique<AnnotationView>(queue_)),
      view_(ownedView_.get()) {
    view_->setGeometry(0, 0, 0, 0);
    view_->setOnRender([this](bool shapeChanged) {
        if (shapeChanged) reshape();
        followDrawings();
    });
}

AnnotationOverlay::~AnnotationOverlay() {
    view_->setOnRender({});
    view_->stop();
}

void AnnotationOverlay::show(const Display& display) {
    QScreen* screen = screenFor_ ? screenFor_(display.id) : nullptr;
    if (!screen) return;
    if (!window_) makeWindow();
    frame_ = screen->geometry();
    view_->setGeometry(0, 0, frame_.width(), frame_.height());
    placed_ = QRect();
    place(fitsDrawings() ? view_->reach() : view_->rect());
    compositing_ = desktop_->compositing();
    if (compositing_) desktop_->unshape(*window_->windowHandle());
    reshape();
    desktop_->letInputThrough(*window_->windowHandle());
    shown_ = true;
    if (mapped()) orderFront(*window_, WindowLevel::overlay);
    view_->start();
    if (!compositorCheck_.active()) compositorCheck_ = queue_->every(compositorCheckInterval, [this] { followCompositor(); });
}

void AnnotationOverlay::hide() {
    shown_ = false;
    away_ = false;
    view_->clear();
    view_->renderPending();
    view_->stop();
    compositorCheck_.cancel();
    if (window_) window_->hide();
}

// A managed window takes every press over it once it has shown anything, whatever its input shape: where
// that is so, the overlay is mapped only while something is drawn, so that the customer's clicks and the
// staff member's reach the desktop beneath in between.
bool AnnotationOverlay::mapped() {
    if (desktop_->bypassingWindowsLetInputThrough()) return true;
    return !away_ && !view_->order().empty() && desktop_->mayShowInputThroughWindows();
}

bool AnnotationOverlay::makeWay() {
    const bool showing = window_ && window_->isVisible();
    away_ = true;
    followDrawings();
    return showing && !window_->isVisible();
}

void AnnotationOverlay::comeBack() {
    away_ = false;
    followDrawings();
}

void AnnotationOverlay::followDrawings() {
    if (!shown_ || !window_) return;
    if (fitsDrawings() && !view_->order().empty()) place(view_->reach());
    const bool wanted = mapped();
    if (wanted == window_->isVisible()) return;
    if (wanted) {
        orderFront(*window_, WindowLevel::overlay);
    } else {
        window_->hide();
    }
}

void AnnotationOverlay::keepClear(const QRect& global) {
    clear_ = global;
    followDrawings();
}

namespace {

// The largest part of `area` on one side of `keep`, or `area` when they do not meet.
QRect beside(const QRect& area, const QRect& keep) {
    if (!area.intersects(keep)) return area;
    const QRect parts[] = {
        QRect(QPoint(area.left(), area.top()), QPoint(area.right(), keep.top() - 1)),
        QRect(QPoint(area.left(), keep.bottom() + 1), QPoint(area.right(), area.bottom())),
        QRect(QPoint(area.left(), area.top()), QPoint(keep.left() - 1, area.bottom())),
        QRect(QPoint(keep.right() + 1, area.top()), QPoint(area.right(), area.bottom())),
    };
    QRect best;
    for (const QRect& part : parts) {
        const QRect inside = part & area;
        if (!inside.isEmpty() && (best.isEmpty() || inside.width() * inside.height() > best.width() * best.height())) {
            best = inside;
        }
    }
    return best;
}

}  // namespace

// The view keeps the screen's size and coordinates; the window shows the part of it at local.
void AnnotationOverlay::place(const QRect& wanted) {
    const QRect local = fitsDrawings() && !clear_.isEmpty() ? beside(wanted, clear_.translated(-frame_.topLeft())) : wanted;
    const QRect area = local.isEmpty() ? QRect(0, 0, 1, 1) : local;
    if (area == placed_) return;
    placed_ = area;
    window_->setGeometry(area.translated(frame_.topLeft()));
    view_->move(-area.topLeft());
    desktop_->keepPlaced(*window_->windowHandle(), window_->geometry());
}

void AnnotationOverlay::followCompositor() {
    const bool now = desktop_->compositing();
    if (now == compositing_) return;
    compositing_ = now;
    if (compositing_) {
        desktop_->unshape(*window_->windowHandle());
    } else {
        reshape();
    }
    desktop_->letInputThrough(*window_->windowHandle());
}

void AnnotationOverlay::makeWindow() {
    // Bypassing the window manager keeps the exact frame over panels and docks, on every virtual desktop,
    // above managed windows and never focused. Where such a window would take every press over the shared
    // display (a Wayland desktop), the overlay is a managed window kept on top instead.
    const Qt::WindowFlags placement =
        desktop_->bypassingWindowsLetInputThrough() ? Qt::X11BypassWindowManagerHint : Qt::WindowFlags();
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                     Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                                                     placement | Qt::NoDropShadowWindowHint);
    window_->setAttribute(Qt::WA_TranslucentBackground);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setAttribute(Qt::WA_TransparentForMouseEvents);
    window_->setWindowTitle(QStringLiteral("Ondrava annotations"));
    view_->setParent(window_.get());
    ownedView_.release();
    view_->show();
    window_->winId();  // creates the native window, so that it can be shaped before it is first shown
}

void AnnotationOverlay::reshape() {
    if (!window_ || compositing_) return;
    desktop_->shapeTo(*window_->windowHandle(), view_->shape().translated(-placed_.topLeft()));
    desktop_->letInputThrough(*window_->windowHandle());
}

}  // namespace ondrava
