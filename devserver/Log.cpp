#include "devserver/Log.h"

#include <chrono>
#include <ctime>
#include <iomanip>

namespace ondrava::devserver {

void Log::line(std::string_view text) {
    if (out_ == nullptr) return;
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    // localtime_r is the POSIX reentrant form. The time is read before the lock is taken, so only
    // the write and flush are serialised between threads.
    localtime_r(&now, &local);
    std::lock_guard guard(lock_);
    *out_ << std::put_time(&local, "%H:%M:%S") << "  " << text << '\n';
    out_->flush();
}

}  // namespace ondrava::devserver
