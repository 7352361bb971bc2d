/*
 * Joins the agent's per-frame stamp file with the bench's own sightings and prints per-stage
 * latency figures. read parses the file into a map keyed by frame number, and print looks up each
 * observed frame there, so read must run after the agent has written the frames being printed.
 * Stage times are differences of nanosecond counts that mix the agent's stamps with the bench's
 * steady-clock times, so they only mean something when both count on the same clock.
 */
#include "bench/FrameStampLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace ondrava::bench {
namespace {

// Nearest-rank percentile on a sorted copy. With 10 values, p 95 gives ceil(9.5) - 1 = index 9 and
// p 50 gives index 4; p 100 is the maximum, and an empty list yields 0.
double percentileOf(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// Nanoseconds since the steady clock's epoch, the unit in which the agent's stamps are compared.
std::int64_t ns(FrameStampLog::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double ms(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e6; }

}  // namespace

void FrameStampLog::read() {
    std::ifstream in(path_);
    std::string line;
    // Each line holds the frame number, an accepted flag and eight stamps. A line that fails to
    // parse fully is skipped, and a later line with the same number replaces the earlier one. The
    // map is never cleared, so calling read again adds to what was read before.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::int64_t seq = 0;
        int accepted = 0;
        Stamps s;
        if (fields >> seq >> accepted >> s.tick >> s.damage >> s.grab >> s.scale >> s.encode >> s.framed >>
            s.writing >> s.written) {
            s.accepted = accepted != 0;
            frames_[seq] = s;
        }
    }
}

void FrameStampLog::print(const std::string& title, const std::vector<Seen>& frames, double slowMs) const {
    // Each stage runs from the end of the one before it; the first from the bench's sight of the tick's
    // damage read (RECORD), the last to the staff channel's read.
    struct Stage {
        const char* name;
        std::vector<double> ms;
    };
    // Names in the same order as the values of each row built below; the two lists must stay
    // aligned.
    std::vector<Stage> stages = {{"tick began -> damage read (agent)", {}},
                                 {"RECORD seen by the bench - damage read (agent)", {}},
                                 {"grab (and own-window work, cursor)", {}},
                                 {"scale + comparison", {}},
                                 {"encode", {}},
                                 {"framing", {}},
                                 {"hand-over to the network thread", {}},
                                 {"write to the socket", {}},
                                 {"server relay -> staff channel read", {}},
                                 {"total: RECORD seen -> frame read", {}}};
    std::vector<std::vector<double>> rows;
    int unstamped = 0;
    for (const auto& f : frames) {
        const auto found = frames_.find(f.seq);
        // Frames missing from the file, or lacking their first or last stamp, are counted apart
        // instead of being given meaningless stage times.
        if (found == frames_.end() || found->second.tick == 0 || found->second.written == 0) {
            ++unstamped;
            continue;
        }
        const Stamps& s = found->second;
        // The second value is the bench's RECORD sighting minus the agent's damage stamp, so it
        // can be negative. The last value is the whole bench-side span, which is what picks out
        // slow frames.
        const std::vector<double> row = {ms(s.tick, s.damage),     ms(s.damage, ns(f.tick)),   ms(s.damage, s.grab),
                                         ms(s.grab, s.scale),      ms(s.scale, s.encode),      ms(s.encode, s.framed),
                                         ms(s.framed, s.writing), ms(s.writing, s.written), ms(s.written, ns(f.arrived)),
                                         ms(ns(f.tick), ns(f.arrived))};
        for (std::size_t i = 0; i < row.size(); ++i) stages[i].ms.push_back(row[i]);
        rows.push_back(row);
    }
    std::printf("\n| %s, stage by stage (agent's stamps) | median ms | p95 ms | max ms |\n|---|---:|---:|---:|\n",
                title.c_str());
    for (const auto& stage : stages) {
        std::printf("| %s | %.2f | %.2f | %.2f |\n", stage.name, percentileOf(stage.ms, 50), percentileOf(stage.ms, 95),
                    percentileOf(stage.ms, 100));
    }
    if (unstamped > 0) std::printf("\n%d frames without the agent's stamps.\n", unstamped);
    bool header = false;
    for (const auto& row : rows) {
        // Only the total, the row's last value, decides whether a frame is listed.
        if (row.back() <= slowMs) continue;
        if (!header) {
            std::printf("\nFrames over %.0f ms, ms per stage in the order above:\n\n", slowMs);
            header = true;
        }
        for (const double v : row) std::printf(" %7.2f", v);
        std::printf("\n");
    }
}

}  // namespace ondrava::bench
