// The development server's console log: one line per event, never a token or a secret. Any thread.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace ondrava::devserver {

class Log {
public:
    explicit Log(std::ostream* out) : out_(out) {}
    void line(std::string_view text);

private:
    std::mutex lock_;
    std::ostream* out_;  // null: quiet
};

}  // namespace ondrava::devserver
