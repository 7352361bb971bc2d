/*
 * Builds the control-API requests a staff member makes for one agent and sends them through the
 * shared DevServerProcess. Every path has the form "/control/agents/<agentId>/<action>". input and
 * key only compose the JSON text of a "controlInput" message, which is then passed to send.
 */
#include "e2e/StaffMember.h"

#include <charconv>

#include "agent_core/json/Json.h"

namespace ondrava::test {
namespace {

// to_chars writes the shortest text that reads back as the same double and ignores the locale, so
// 0.25 becomes "0.25" and 1.0 becomes "1".
std::string number(double v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

}  // namespace

std::string StaffMember::path(const std::string& action) const {
    return "/control/agents/" + std::to_string(agentId_) + "/" + action;
}

bool StaffMember::send(const std::string& message) const {
    // message is inserted as raw JSON, not quoted, so it must already be a JSON value.
    return server_.post(path("send"), R"({"message":)" + message + "}").status == 200;
}

bool StaffMember::act(const std::string& action, const std::string& body) const {
    return server_.post(path(action), body).status == 200;
}

std::vector<JsonObject> StaffMember::received(const std::string& type) const {
    std::vector<JsonObject> out;
    const auto reply = server_.get(path("messages?type=" + type));
    const auto messages = reply.body ? reply.body->array("messages") : std::nullopt;
    for (const JsonValue& m : messages.value_or(JsonArray{})) {
        // Entries with no text member, or whose text is not a JSON object, are skipped.
        const auto text = m.asObject() ? m.asObject()->string("text") : std::nullopt;
        if (auto parsed = text ? Json::object(*text) : std::nullopt) out.push_back(std::move(*parsed));
    }
    return out;
}

std::int64_t StaffMember::frames() const {
    const auto reply = server_.get(path("frames"));
    // Returns 0 both when the request fails and when "valid" is absent.
    return reply.body ? reply.body->integer("valid").value_or(0) : 0;
}

std::string StaffMember::input(const std::string& action, double x, double y, const std::string& more) {
    return R"({"type":"controlInput","action":")" + action + R"(","x":)" + number(x) + R"(,"y":)" + number(y) +
           (more.empty() ? "" : "," + more) + "}";
}

std::string StaffMember::key(const std::string& name, bool ctrl, bool shift, bool alt) {
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    return R"({"type":"controlInput","action":"key","key":")" + name + R"(","ctrl":)" + flag(ctrl) +
           R"(,"shift":)" + flag(shift) + R"(,"alt":)" + flag(alt) + "}";
}

}  // namespace ondrava::test
