// A failure reported by the capture: a plain value, safe to copy across threads.
#pragma once

#include <string>

namespace ondrava {

struct CaptureError {
    std::string domain;
    int code = 0;
    std::string description;  // localized; logged and shown as is
    friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

}  // namespace ondrava
