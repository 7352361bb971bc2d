/*
 * Splits a request target at '?' into its path, left raw, and a map of percent-decoded query
 * pairs. firstSegment reads a path's first non-empty segment through pathSegments, exactly as the
 * routes do, and the inline prefix checks that the guard and admission use are built on it.
 */
#include "devserver/RequestTarget.h"

#include "devserver/HttpExchange.h"

namespace ondrava::devserver {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after '%', checked with i + 2 < size; a short or bad
        // escape such as "%4" or "%zz" is copied as it stands. '+' stays '+'.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

void splitTarget(std::string_view target, std::string& path, std::map<std::string, std::string>& query) {
    const auto mark = target.find('?');
    // The path is not percent-decoded, so "/%63ontrol" has the first segment "%63ontrol" for the
    // checks and the routes alike.
    path = std::string(target.substr(0, mark));
    if (mark == std::string_view::npos) return;
    std::string_view rest = target.substr(mark + 1);
    // An empty item, as between the two '&' in "a&&b", still adds an entry with an empty name.
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        const auto eq = item.find('=');
        std::string name = percentDecoded(item.substr(0, eq));
        // A name without '=' gets an empty value: "a&b=1" gives a as "" and b as "1".
        std::string value = eq == std::string_view::npos ? std::string() : percentDecoded(item.substr(eq + 1));
        query.emplace(std::move(name), std::move(value));  // the first of repeated names counts
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
}

std::string_view firstSegment(std::string_view path) {
    const auto parts = pathSegments(path);
    return parts.empty() ? std::string_view() : parts.front();
}

}  // namespace ondrava::devserver
