#include "app/base/InboundBacklog.h"

namespace ondrava {

InboundBacklog::InboundBacklog(std::size_t pauseAbove, std::size_t resumeAtOrBelow, std::function<void()> resume)
    : state_(std::make_shared<State>()) {
    state_->pauseAbove = pauseAbove;
    state_->resumeAtOrBelow = resumeAtOrBelow;
    state_->resume = std::move(resume);
}

InboundBacklog::Share InboundBacklog::handOver(std::size_t bytes) {
    state_->waiting += bytes;
    return Share(nullptr, [state = state_, bytes](void*) { state->letGo(bytes); });
}

// The reader marks itself stopped before it looks again, and whoever lets go of a share looks after it has
// counted: so either the reader sees the room made, or the one who made it sees the mark and resumes it.
// Whichever of the two clears the mark owns the next read.
bool InboundBacklog::keepReading() {
    if (state_->waiting.load() <= state_->pauseAbove) return true;
    state_->stopped.store(true);
    if (state_->waiting.load() > state_->resumeAtOrBelow) return false;
    return state_->stopped.exchange(false);
}

std::size_t InboundBacklog::waiting() const { return state_->waiting.load(); }

void InboundBacklog::State::letGo(std::size_t bytes) {
    const std::size_t left = waiting.fetch_sub(bytes) - bytes;
    if (left <= resumeAtOrBelow && stopped.exchange(false)) resume();
}

}  // namespace ondrava
