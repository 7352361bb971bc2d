/*
 * Runs main-queue work on the Qt event loop of the thread that made it. post queues a task behind
 * a private context object, after arms a single-shot timer and every arms a repeating QTimer owned
 * by that object. Each timer checks a flag it shares with the returned Timer and does nothing once
 * that flag is set.
 */
#include "app/base/QtMainQueue.h"

#include <QMetaObject>
#include <QTimer>

namespace ondrava {
namespace {

int toMilliseconds(Duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // Clamped to zero through one day so the int cast cannot overflow; a negative delay becomes 0.
    return static_cast<int>(std::clamp<long long>(ms, 0, 24LL * 3600 * 1000));
}

}  // namespace

QtMainQueue::QtMainQueue() : context_(new QObject()) {}

QtMainQueue::~QtMainQueue() { delete context_; }

void QtMainQueue::post(Task task) {
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

Timer QtMainQueue::after(Duration delay, Task task) {
    auto cancelled = std::make_shared<bool>(false);
    QTimer::singleShot(toMilliseconds(delay), Qt::PreciseTimer, context_, [cancelled, task = std::move(task)] {
        if (*cancelled) return;
        *cancelled = true;
        task();
    });
    return Timer(cancelled);
}

Timer QtMainQueue::every(Duration interval, Task task) {
    auto cancelled = std::make_shared<bool>(false);
    auto* timer = new QTimer(context_);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(toMilliseconds(interval));
    QObject::connect(timer, &QTimer::timeout, context_, [cancelled, timer, task = std::move(task)] {
        if (*cancelled) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        task();
    });
    timer->start();
    return Timer(cancelled);
}

}  // namespace ondrava
