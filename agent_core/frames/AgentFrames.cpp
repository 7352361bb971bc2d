/*
 * Builds each outgoing agent message as a JsonObject and serialises it through Json::text, which
 * yields "{}" for unwritable content. Optional fields are set only when a value is present, and
 * unsupportedResult stamps its result with the time from iso().
 */
#include "agent_core/frames/AgentFrames.h"

#include <algorithm>
#include <cstdio>

#include "agent_core/json/Json.h"

namespace ondrava::AgentFrames {

std::string ready(std::string_view installationId, const JsonObject& deviceInfo) {
    return Json::text({{"type", "ready"}, {"deviceInstallationId", installationId}, {"deviceInfo", deviceInfo}});
}

std::string ping(std::optional<std::int64_t> rttMs) {
    JsonObject o{{"type", "ping"}};
    // A round-trip time of 75000 is sent as 59999, and a negative one as 0.
    if (rttMs) o.set("rttMs", std::clamp<std::int64_t>(*rttMs, 0, 59999));
    return Json::text(o);
}

std::string promptAnswer(std::string_view promptId, std::optional<std::string_view> answerId, bool dismissed) {
    JsonObject o{{"type", "promptAnswer"}, {"promptId", promptId}, {"dismissed", dismissed}};
    // An empty answerId is treated like an absent one, so no empty "answerId" member is ever sent.
    if (answerId && !answerId->empty()) o.set("answerId", *answerId);
    return Json::text(o);
}

std::string screenState(std::string_view state, const JsonObject& extra) {
    // Copying extra first and setting the two keys afterwards is what makes them win over
    // same-named members of extra.
    JsonObject o = extra;
    o.set("type", "screenState");
    o.set("state", state);
    return Json::text(o);
}

std::string controlState(std::string_view state, std::optional<std::string_view> by) {
    JsonObject o{{"type", "controlState"}, {"state", state}};
    if (by) o.set("by", *by);
    return Json::text(o);
}

std::string screenElementsError(std::string_view requestId, bool sharing) {
    return Json::text({{"type", "screenElementsResult"},
                       {"requestId", requestId},
                       {"error", sharing ? "failed" : "not_sharing"}});
}

std::string rtcClosed(const JsonValue& peer) { return Json::text({{"type", "rtcClosed"}, {"peer", peer}}); }

std::string unsupportedResult(std::int64_t commandId, std::string_view command,
                              std::chrono::system_clock::time_point at, std::string_view systemName) {
    // The customer-facing sentence embeds systemName twice and the command name in parentheses.
    std::string message = "Bản Ondrava cho ";
    message += systemName;
    message += " chưa làm được việc này (";
    message += command;
    message += "). Việc máy in trên ";
    message += systemName;
    message += " cần nhân viên hỗ trợ trực tiếp.";
    return Json::text({{"type", "result"},
                       {"commandId", commandId},
                       {"success", false},
                       {"status", "failed"},
                       {"errorCode", "UNSUPPORTED_OS"},
                       {"errorMessage", message},
                       {"executedAt", iso(at)}});
}

std::string iso(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    // Flooring rather than truncating keeps instants before the epoch on the right day: -1 ms
    // gives 1969-12-31T23:59:59.999Z.
    const auto ms = floor<milliseconds>(at);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss time{ms - day};
    // Forty bytes hold the 24-character form with room for a wider year, and snprintf truncates
    // rather than writing past the buffer.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()), static_cast<long>(time.subseconds().count()));
    return buf;
}

}  // namespace ondrava::AgentFrames
