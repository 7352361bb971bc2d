// MainQueue on the Qt event loop of the thread that creates it (the GUI thread). post() from any thread.
#pragma once

#include <QObject>
#include <QPointer>

#include "app/base/MainQueue.h"

namespace ondrava {

class QtMainQueue : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;

    void post(Task task) override;
    Timer after(Duration delay, Task task) override;
    Timer every(Duration interval, Task task) override;
    TimePoint now() const override { return Clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }

private:
    QObject* context_;  // lives on the creating thread; owns the QTimers of every()
};

}  // namespace ondrava
