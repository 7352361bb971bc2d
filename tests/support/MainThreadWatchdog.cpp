#include "support/MainThreadWatchdog.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace ondrava::test {
namespace {

int entriesIn(const char* directory) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - (std::string(directory) == "/proc/self/fd" ? 1 : 0);  // the directory's own descriptor
}

}  // namespace

MainThreadWatchdog::MainThreadWatchdog(MainQueue& queue, std::chrono::milliseconds period)
    : queue_(queue), period_(period), last_(queue.now()) {
    timer_ = queue_.every(period_, [this] {
        const TimePoint now = queue_.now();
        longest_ = std::max(longest_, now - last_ - period_);
        last_ = now;
    });
}

std::chrono::milliseconds MainThreadWatchdog::longestStall() const {
    // A tick that is still due counts too: the main thread may be stalled right now.
    const Duration pending = queue_.now() - last_ - period_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest_, pending));
}

void MainThreadWatchdog::reset() {
    last_ = queue_.now();
    longest_ = {};
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

int openDescriptors() { return entriesIn("/proc/self/fd"); }

int threadCount() { return entriesIn("/proc/self/task"); }

}  // namespace ondrava::test
