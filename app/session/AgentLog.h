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
    // Longest text of one line in bytes; a longer text is cut on a character boundary and ends in "…".
    // Server texts reach the log (command names, refusal and retry messages) and each may be as long as
    // a whole message (4 MiB); a real one is a sentence or two, and 2 KiB holds some 700 Vietnamese
    // letters, while the whole log stays under 2 MB.
    static constexpr std::size_t maxTextBytes = 2048;

    // Created on first use, never destroyed.
    static AgentLog& shared();

    // Appends "HH:mm:ss  text" (local time) and returns at once; text is made one inert line first.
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
