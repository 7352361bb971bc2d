// The overlay's content: keeps the annotations shown, expires them on a 0.1 s tick of the main queue and
// draws them into a kept image, at most once a display frame and only where something changed. Main thread
// only; owned by its AnnotationOverlay.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QRegion>
#include <QWidget>

#include "agent_core/annotations/Annotation.h"
#include "app/base/MainQueue.h"

namespace ondrava {

class AnnotationView : public QWidget {
public:
    // A staff member could keep adding drawings that never expire; beyond this many the oldest goes.
    static constexpr std::size_t maxShown = 200;
    // Pens shown at once draw at most this many diagonals of the view together; beyond it the oldest pen
    // goes. It keeps a whole redraw, after a drawing went, within a frame's time.
    static constexpr double maxPenInk = 24;
    static constexpr double phaseStep = 0.1;
    static constexpr Duration tickInterval = std::chrono::milliseconds(100);
    // However many messages arrive, changes are drawn together once in this time; a frame that took longer
    // waits as long again, so that drawing never holds the main thread more than half the time.
    static constexpr Duration frameInterval = std::chrono::milliseconds(16);

    explicit AnnotationView(std::shared_ptr<MainQueue> queue);

    // Shows a, replacing the one with the same non-empty id and drawing it above all others.
    void add(Annotation a);
    // Removes every annotation; the tick keeps running.
    void clear();
    // Starts the tick unless it runs.
    void start();
    // Stops the tick.
    void stop();

    // Keys of the annotations shown, in drawing order (oldest first).
    const std::vector<std::string>& order() const { return order_; }
    const Annotation* find(const std::string& key) const;
    bool ticking() const { return timer_.active(); }
    double phase() const { return phase_; }
    // Whether a drawing shown now pulses, so that its shape changes on every tick.
    bool animating() const;

    // The pixels the drawings cover at least half opaque, built from each drawing's outline.
    QRegion shape();
    // Every pixel the drawings shown may touch at any phase; changes only when a drawing comes or goes.
    QRect reach() const;

    // Runs after each drawn frame; shapeChanged is false when no drawing came, went or changed its outline.
    void setOnRender(std::function<void(bool shapeChanged)> onRender) { onRender_ = std::move(onRender); }
    // Draws at once what waits for the next frame.
    void renderPending();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Item {
        Annotation a;
        std::optional<TimePoint> expires;
        QRect bounds;                  // every pixel it may touch, at any phase
        std::optional<QRegion> shape;  // built when first asked for; a pulsing one for shapePhase
        double shapePhase = 0;
    };

    void tick();
    void remove(const std::string& key);
    void redraw(const QRect& area);
    void scheduleFrame();
    void renderFrame();

    std::shared_ptr<MainQueue> queue_;
    std::unordered_map<std::string, Item> items_;
    std::vector<std::string> order_;
    Timer timer_;
    double phase_ = 0;
    double penInk_ = 0;  // the pens' lengths together
    std::function<void(bool)> onRender_;

    QImage canvas_;
    QRegion stale_;                 // to be cleared and drawn again from every drawing that reaches into it
    std::vector<std::string> new_;  // added since the last frame, drawn on top when nothing beneath changed
    bool shapeChanged_ = false;
    Timer frame_;
    TimePoint nextFrame_{};
};

}  // namespace ondrava
