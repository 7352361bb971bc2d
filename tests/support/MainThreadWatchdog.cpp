/*
 * Measures main-thread stalls with a repeating timer on the MainQueue, and reads a process's
 * figures from /proc. Each tick notes how much later than one period after the previous tick it
 * ran; longestStall also counts a tick that is overdue right now, and reset starts the measure
 * again. The free functions read /proc/<pid>, or /proc/self for pid 0.
 */
#include "support/MainThreadWatchdog.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace ondrava::test {
namespace {

std::string procPath(pid_t pid, const char* entry) {
    return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/" + entry;
}

int entriesIn(const std::string& directory, bool ownDescriptor) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - (ownDescriptor ? 1 : 0);  // the directory's own descriptor, when listing our own
}

}  // namespace

MainThreadWatchdog::MainThreadWatchdog(MainQueue& queue, std::chrono::milliseconds period)
    : queue_(queue), period_(period), last_(queue.now()) {
    timer_ = queue_.every(period_, [this] {
        const TimePoint now = queue_.now();
        // Example: with a 5 ms period, a tick 12 ms after the last one records a 7 ms stall; a
        // tick on time records about zero.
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

long residentKiB(pid_t pid) {
    std::ifstream status(procPath(pid, "status"));
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kib = 0;
            // The number after the VmRSS: label, in kB; a missing label or an unreadable file
            // gives 0.
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// opendir's own descriptor shows up only when listing this process's fd folder, so only then is
// one taken off.
int openDescriptors(pid_t pid) { return entriesIn(procPath(pid, "fd"), pid == 0 || pid == getpid()); }

int threadCount(pid_t pid) { return entriesIn(procPath(pid, "task"), false); }

}  // namespace ondrava::test
