// The invite token form shared by the agent and the development server; constants only.
#pragma once

#include <string_view>

namespace ondrava {

// Four characters, three lower-case letters and an underscore, followed by 16 to 128 hex digits.
inline constexpr std::string_view inviteTokenPrefix = "qlv_";
inline constexpr std::size_t inviteTokenMinHexDigits = 16;
inline constexpr std::size_t inviteTokenMaxHexDigits = 128;
// Port of the development support server on loopback; its invite links name http://localhost:<port>.
inline constexpr int devServerPort = 19574;

}  // namespace ondrava
