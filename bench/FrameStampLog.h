// The agent's own stamps of each frame's stages (the file it writes when ONDRAVA_FRAME_STAMPS names one),
// read back by frame number and set beside when the bench saw the capture tick and the frame arrive.
// One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ondrava::bench {

class FrameStampLog {
public:
    using Clock = std::chrono::steady_clock;
    // What the bench itself saw of one frame.
    struct Seen {
        Clock::time_point tick;     // the capture's damage read, through RECORD
        Clock::time_point arrived;  // read whole on the staff channel
        std::int64_t seq = 0;
    };

    explicit FrameStampLog(std::string path) : path_(std::move(path)) {}
    // Reads what the agent has written so far.
    void read();
    // A table of each stage's median, p95 and max over `frames`, then one row per frame slower than
    // `slowMs` from tick to arrival, stage by stage.
    void print(const std::string& title, const std::vector<Seen>& frames, double slowMs) const;

private:
    struct Stamps {
        bool accepted = false;
        std::int64_t tick = 0, damage = 0, grab = 0, scale = 0, encode = 0, framed = 0, writing = 0, written = 0;
    };
    std::string path_;
    std::map<std::int64_t, Stamps> frames_;
};

}  // namespace ondrava::bench
