#include "app/session/AgentLog.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "agent_core/text/InertText.h"
#include "agent_core/text/Unicode.h"

namespace ondrava {

AgentLog& AgentLog::shared() {
    static auto* log = new AgentLog();  // never destroyed: threads may still log during exit
    return *log;
}

std::string AgentLog::formatLine(const std::tm& t, std::string_view text) {
    std::array<char, 16> stamp{};
    std::snprintf(stamp.data(), stamp.size(), "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    std::string line(stamp.data());
    line += "  ";
    line += text;
    return line;
}

void AgentLog::add(std::string_view text) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    // Every line stays one line that reads in order, whatever outside text its caller put in: cut first, so
    // that a huge text costs no more than a short one, then made inert.
    const std::string_view kept = Unicode::prefixWithinBytes(text, maxTextBytes);
    std::string inert = InertText::oneLine(kept);
    const bool cut = kept.size() < text.size() || inert.size() > maxTextBytes;
    if (cut) inert = std::string(Unicode::prefixWithinBytes(inert, maxTextBytes)) + "\u2026";
    std::string line = formatLine(local, inert);

    std::shared_ptr<MainQueue> queue;
    std::weak_ptr<Sink> sink;
    {
        std::lock_guard guard(lock_);
        lines_.push_back(line);
        while (lines_.size() > maxLines) lines_.pop_front();
        queue = queue_;
        sink = sink_;
    }
    if (queue) {
        queue->post([sink, line = std::move(line)] {
            if (auto s = sink.lock(); s && s->onLine) s->onLine(line);
        });
    }
}

std::string AgentLog::allLines() const {
    std::lock_guard guard(lock_);
    std::string all;
    for (const auto& line : lines_) {
        if (!all.empty()) all += '\n';
        all += line;
    }
    return all;
}

void AgentLog::setOnLine(std::function<void(const std::string&)> onLine) {
    sink_->onLine = std::move(onLine);
}

void AgentLog::setMainQueue(std::shared_ptr<MainQueue> queue) {
    std::lock_guard guard(lock_);
    queue_ = std::move(queue);
}

}  // namespace ondrava
