// What a reading thread has handed to the main thread and the main thread has not yet finished with, counted
// in bytes, so that the reader stops reading while too much waits (and the sender is held back by its
// transport) and reads on once the main thread has caught up. handOver() and keepReading() on the reading
// thread only; a Share may be let go on any thread, and `resume` runs on the thread that lets go of the
// share that makes room. Shares may outlive the backlog.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace ondrava {

class InboundBacklog {
public:
    // A handed-over message's bytes, held in the backlog until the share is let go. It travels with whatever
    // the main thread is given for the message (its text, or what the reader already made of it) and is let
    // go once the main thread has handled it.
    using Share = std::shared_ptr<void>;

    // Reading stops once more than `pauseAbove` bytes wait and goes on when at most `resumeAtOrBelow` do.
    InboundBacklog(std::size_t pauseAbove, std::size_t resumeAtOrBelow, std::function<void()> resume);

    Share handOver(std::size_t bytes);

    // Whether the reader reads on now. False: it has stopped, and `resume` will run exactly once, when the
    // backlog has come down to the resume mark; until then the reader reads nothing.
    bool keepReading();

    // Bytes waiting now; any thread.
    std::size_t waiting() const;

private:
    struct State {
        std::size_t pauseAbove;
        std::size_t resumeAtOrBelow;
        std::function<void()> resume;
        std::atomic<std::size_t> waiting{0};
        std::atomic<bool> stopped{false};

        void letGo(std::size_t bytes);
    };
    std::shared_ptr<State> state_;
};

}  // namespace ondrava
