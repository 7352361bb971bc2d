// URL parsing and building over uriparser, for the few URL operations the protocol needs; pure
// functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ondrava::Url {

struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // percent-decoded; absent for an item without "="
};

struct Parts {
    std::string scheme;  // as written
    std::optional<std::string> userInfo;
    std::optional<std::string> host;  // an IPv6 literal without its brackets
    bool ipv6Host = false;
    std::optional<std::string> port;   // as written, when the authority has a ":"
    std::optional<std::string> query;  // absent when the URL has no "?"
    std::string pathAndQuery;          // everything after the authority up to the fragment
};

// Absent unless text is a syntactically valid URI reference.
std::optional<Parts> parse(std::string_view text);
// Query items of a raw query, percent-decoded ("+" stays "+"); absent when a name or value would decode
// to a NUL, which a C string would silently cut short.
std::optional<std::vector<QueryItem>> queryItems(std::string_view query);
// text with its scheme replaced and its query replaced by one item name=value (value percent-encoded);
// absent when text does not parse.
std::optional<std::string> withSchemeAndQuery(std::string_view text, std::string_view scheme,
                                              std::string_view name, std::string_view value);
std::string percentEncode(std::string_view text);

}  // namespace ondrava::Url
