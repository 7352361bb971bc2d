// One request to the server's HTTP routes, the reply to it, and the small helpers every route uses.
// Plain values and pure functions; any thread.
#pragma once

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/JsonBody.h"

namespace ondrava::devserver {

struct HttpRequestView {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;  // percent-decoded; the first of repeated names
    std::string body;
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

HttpReply reply(int status, const json& body);
// {"error": message}
HttpReply failure(int status, std::string_view message);

// The non-empty segments of a path: "/control/agents/3" is control, agents, 3.
std::vector<std::string_view> pathSegments(std::string_view path);

// A whole non-negative decimal number of at most 19 digits; absent for anything else.
template <typename Int>
std::optional<Int> parseNumber(std::string_view text) {
    Int value{};
    if (text.empty() || text.size() > 19) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace ondrava::devserver
