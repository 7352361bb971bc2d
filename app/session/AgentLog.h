// The process-wide in-memory log: add() and allLines() from any thread; onLine runs on the main thread.
#pragma once

#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/base/MainQueue.h"

namespace ondrava {

class AgentLog {
public:
    static constexpr std::size_t maxLines = 800;

    // Created on first use, never destroyed.
    static AgentLog& shared();

    // Appends "HH:mm:ss  text" (local time) and returns at once.
    void add(std::string_view text);
    // Every line, oldest first, joined by "\n".
    std::string allLines() const;
    // Receives each later line on the main thread. Main thread only.
    void setOnLine(std::function<void(const std::string&)> onLine);
    // The queue that delivers onLine; without one, lines are only stored. Set once at start-up.
    void setMainQueue(std::shared_ptr<MainQueue> queue);

    static std::string formatLine(const std::tm& localTime, std::string_view text);

    AgentLog() = default;

private:
    // Lives as long as the log; the posted deliveries hold it weakly.
    struct Sink {
        std::function<void(const std::string&)> onLine;
    };

    mutable std::mutex lock_;
    std::deque<std::string> lines_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

}  // namespace ondrava
