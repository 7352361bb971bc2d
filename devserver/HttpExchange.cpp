/*
 * Builds the JSON replies every route returns, errors as {"error": message}, and splits a path
 * into its non-empty segments.
 */
#include "devserver/HttpExchange.h"

namespace ondrava::devserver {

HttpReply reply(int status, const json& body) { return {status, write(body), "application/json"}; }

HttpReply failure(int status, std::string_view message) { return reply(status, json{{"error", message}}); }

std::vector<std::string_view> pathSegments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // start can equal path.size() after a trailing slash; the search then finds no slash and
    // nothing is pushed, so "/a//b/" gives only a and b.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) out.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

}  // namespace ondrava::devserver
