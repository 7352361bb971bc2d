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

// The domain of an error that means the customer (or the system on their behalf) did not allow the screen to
// be recorded, as opposed to a capture that broke.
inline constexpr const char* captureRefusedDomain = "refused";

}  // namespace ondrava
