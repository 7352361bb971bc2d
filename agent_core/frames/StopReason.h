// Canonical stop reasons and their Vietnamese words; pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondrava::StopReason {

// 1 to 40 characters of a-z and "_" after trimming horizontal space and lower-casing; else "operator".
std::string normalize(std::optional<std::string_view> reason);
// Lower-case words without a final full stop, for the customer and the log.
std::string describe(std::string_view reason);

}  // namespace ondrava::StopReason
