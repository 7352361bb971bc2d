// What the Wayland tests share: one headless sway per test suite and the probe program's log. Test thread
// only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QJsonObject>

struct _XDisplay;

#include "support/wayland/SwaySession.h"

namespace ondrava::test {

// The probe's JSON lines as they stand in its log file now.
std::vector<QJsonObject> probeEvents(const std::string& logPath);

// A running probe (tests/wayland/probe) with its log; ended when destroyed.
class Probe {
public:
    // args: the probe's options besides --log. Waits until every painted window covers its output.
    Probe(const SwaySession& sway, const std::vector<std::string>& args, const std::string& logName);
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool ready() const { return ready_; }
    // Paints a rectangle of `colour` on the window of `output` (window coordinates) and waits until the probe
    // has painted it.
    bool paintRect(const std::string& output, int x, int y, int width, int height, const std::string& colour);
    std::vector<QJsonObject> events() const { return probeEvents(logPath_); }
    // Waits (deadline) for an event that matches.
    bool waitForEvent(const std::function<bool(const QJsonObject&)>& match,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    std::string logPath_;
    std::string commandsPath_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// An override-redirect window of one colour on an X display (Xwayland), placed exactly where asked and
// above every managed window, carrying this process's id in _NET_WM_PID. Closed when destroyed.
class XColourWindow {
public:
    XColourWindow(const std::string& display, int x, int y, int width, int height, unsigned long rgb);
    ~XColourWindow();
    XColourWindow(const XColourWindow&) = delete;
    XColourWindow& operator=(const XColourWindow&) = delete;

    bool open() const { return display_ != nullptr; }
    void unmap();
    // Lets all input through to what lies beneath, as the annotation overlay does.
    void makeClickThrough();

private:
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
};

}  // namespace ondrava::test
