// The overlay's content: keeps the annotations shown, expires them on a 0.1 s tick of the main queue and
// draws them. Main thread only; owned by its AnnotationOverlay.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QWidget>

#include "agent_core/annotations/Annotation.h"
#include "app/base/MainQueue.h"

namespace ondrava {

class AnnotationView : public QWidget {
public:
    // A staff member could keep adding drawings that never expire; beyond this many the oldest goes.
    static constexpr std::size_t maxShown = 200;
    static constexpr double phaseStep = 0.1;
    static constexpr Duration tickInterval = std::chrono::milliseconds(100);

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

    // Runs whenever the view is marked for redrawing; contentChanged is false when only the pulse moved.
    void setOnRedraw(std::function<void(bool contentChanged)> onRedraw) { onRedraw_ = std::move(onRedraw); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Item {
        Annotation a;
        std::optional<TimePoint> expires;
    };

    void tick();
    void markForRedraw(bool contentChanged);

    std::shared_ptr<MainQueue> queue_;
    std::unordered_map<std::string, Item> items_;
    std::vector<std::string> order_;
    Timer timer_;
    double phase_ = 0;
    std::function<void(bool)> onRedraw_;
};

}  // namespace ondrava
