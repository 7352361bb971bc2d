// The transparent, click-through window over the shared display that shows the AnnotationView. Main thread
// only; owned by the screen share coordinator, it owns its window and view.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QRegion>

#include "app/annotations/AnnotationView.h"
#include "app/screen/Display.h"
#include "app/windowing/DesktopWindowing.h"

class QScreen;

namespace ondrava {

class AnnotationOverlay {
public:
    // The Qt screen that shows a system display id, or null (screenFor in production).
    using ScreenLookup = std::function<QScreen*(std::uint32_t displayId)>;

    AnnotationOverlay(std::shared_ptr<MainQueue> queue, ScreenLookup screenFor,
                      std::shared_ptr<DesktopWindowing> desktop);
    ~AnnotationOverlay();
    AnnotationOverlay(const AnnotationOverlay&) = delete;
    AnnotationOverlay& operator=(const AnnotationOverlay&) = delete;

    // Covers the display's whole screen and starts the tick; keeps the annotations shown. Does nothing when
    // no screen shows the display.
    void show(const Display& display);
    // Drops every annotation, stops the tick and hides the window, which is kept for the next show.
    void hide();

    // Where a shown window takes every press over it, the overlay steps out of the way of the staff member's
    // pointer until comeBack(), its drawings kept: true when it was showing and has just been hidden (the
    // desktop needs a moment to see it gone). Elsewhere presses pass through it and it stays.
    bool makeWay();
    void comeBack();

    // Where the overlay takes every press over it, it never covers `global` (the stop bar's frame): which of
    // two windows that stay on top lies above is the window manager's to decide, and may change with focus.
    // What would be drawn there is not shown.
    void keepClear(const QRect& global);

    AnnotationView& view() { return *view_; }
    // Null until the first show that finds its screen.
    QWidget* window() const { return window_.get(); }

    // How often a shown overlay looks whether a compositing manager has started or stopped: a transparent
    // window left unshaped when one stops would turn the whole display black.
    static constexpr Duration compositorCheckInterval = std::chrono::milliseconds(500);

private:
    void makeWindow();
    void followCompositor();
    bool mapped();
    void followDrawings();
    void reshape();
    void place(const QRect& wanted);

    // Where a shown window takes every press over it: it spans only the drawings' reach, not the screen.
    bool fitsDrawings() const { return !desktop_->bypassingWindowsLetInputThrough(); }

    std::shared_ptr<MainQueue> queue_;
    ScreenLookup screenFor_;
    std::shared_ptr<DesktopWindowing> desktop_;
    std::unique_ptr<QWidget> window_;
    QRect frame_;   // the shared screen, global
    QRect placed_;  // the window, in the screen's coordinates
    QRect clear_;   // global; never covered where the overlay takes presses
    std::unique_ptr<AnnotationView> ownedView_;  // until the window exists and takes it as its child
    AnnotationView* view_;
    bool compositing_ = true;
    bool shown_ = false;
    bool away_ = false;
    Timer compositorCheck_;
};

}  // namespace ondrava
