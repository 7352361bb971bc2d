#include "agent_core/config/Url.h"

#include <memory>

#include <uriparser/Uri.h>

namespace ondrava::Url {
namespace {

struct ParsedUri {
    UriUriA uri{};
    bool ok = false;
    explicit ParsedUri(const std::string& text) {
        const char* error = nullptr;
        ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) == URI_SUCCESS;
    }
    ~ParsedUri() {
        if (ok) uriFreeUriMembersA(&uri);
    }
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
};

// uriparser marks an empty part (the host of "http://") with ranges that need not be ordered.
std::optional<std::string> range(const UriTextRangeA& r) {
    if (!r.first) return std::nullopt;
    if (!r.afterLast || r.afterLast <= r.first) return std::string();
    return std::string(r.first, r.afterLast);
}

bool within(const char* p, const std::string& text) { return p && p >= text.data() && p <= text.data() + text.size(); }

std::optional<std::string> recompose(const UriUriA& uri) {
    int chars = 0;
    if (uriToStringCharsRequiredA(&uri, &chars) != URI_SUCCESS) return std::nullopt;
    std::string out(static_cast<std::size_t>(chars) + 1, '\0');
    if (uriToStringA(out.data(), &uri, chars + 1, nullptr) != URI_SUCCESS) return std::nullopt;
    out.resize(static_cast<std::size_t>(chars));
    return out;
}

}  // namespace

std::optional<Parts> parse(std::string_view text) {
    const std::string owned(text);
    ParsedUri parsed(owned);
    if (!parsed.ok) return std::nullopt;
    const UriUriA& uri = parsed.uri;
    Parts parts;
    parts.scheme = range(uri.scheme).value_or("");
    parts.userInfo = range(uri.userInfo);
    parts.host = range(uri.hostText);
    parts.ipv6Host = uri.hostData.ip6 != nullptr;
    parts.port = range(uri.portText);
    if (uri.query.first) parts.query = range(uri.query);

    // The path starts where the authority ends (after an IPv6 literal's "]"), or at the start of a
    // reference without one; the fragment and its "#" are left out.
    const char* begin = owned.data();
    if (within(uri.portText.afterLast, owned)) {
        begin = uri.portText.afterLast;
    } else if (within(uri.hostText.afterLast, owned)) {
        begin = uri.hostText.afterLast;
        if (parts.ipv6Host && begin < owned.data() + owned.size() && *begin == ']') ++begin;
    } else if (within(uri.scheme.afterLast, owned)) {
        begin = uri.scheme.afterLast + 1;
    }
    const char* end = within(uri.fragment.first, owned) ? uri.fragment.first - 1 : owned.data() + owned.size();
    if (end > begin) parts.pathAndQuery.assign(begin, end);
    return parts;
}

std::optional<std::vector<QueryItem>> queryItems(std::string_view query) {
    // uriparser hands items back as C strings; "%00" is the only spelling that decodes to a NUL.
    if (query.find('\0') != std::string_view::npos || query.find("%00") != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<QueryItem> items;
    UriQueryListA* list = nullptr;
    int count = 0;
    if (uriDissectQueryMallocExA(&list, &count, query.data(), query.data() + query.size(), URI_FALSE,
                                 URI_BR_DONT_TOUCH) != URI_SUCCESS) {
        return items;
    }
    for (const UriQueryListA* item = list; item; item = item->next) {
        QueryItem q;
        q.name = item->key ? item->key : "";
        if (item->value) q.value = std::string(item->value);
        items.push_back(std::move(q));
    }
    uriFreeQueryListA(list);
    return items;
}

std::string percentEncode(std::string_view text) {
    // Every byte may grow to three; uriEscape writes a terminating zero.
    std::string out(text.size() * 3 + 1, '\0');
    const char* end = uriEscapeExA(text.data(), text.data() + text.size(), out.data(), URI_FALSE, URI_FALSE);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

std::optional<std::string> withSchemeAndQuery(std::string_view text, std::string_view scheme,
                                              std::string_view name, std::string_view value) {
    const std::string owned(text);
    ParsedUri parsed(owned);
    if (!parsed.ok) return std::nullopt;
    const std::string newScheme(scheme);
    const std::string newQuery = percentEncode(name) + "=" + percentEncode(value);
    // The parsed ranges may point anywhere; the members are not owned, so nothing is freed twice.
    parsed.uri.scheme.first = newScheme.data();
    parsed.uri.scheme.afterLast = newScheme.data() + newScheme.size();
    parsed.uri.query.first = newQuery.data();
    parsed.uri.query.afterLast = newQuery.data() + newQuery.size();
    // The writer spells IP addresses from their parsed form (IPv6 fully expanded); to keep the host as it
    // was written, it writes the host text instead, an IPv6 literal in the bracketed form it gives IPvFuture
    // hosts. The parsed addresses are put back before they are freed.
    const UriHostDataA hostData = parsed.uri.hostData;
    parsed.uri.hostData.ip4 = nullptr;
    if (hostData.ip6) {
        parsed.uri.hostData.ip6 = nullptr;
        parsed.uri.hostData.ipFuture = parsed.uri.hostText;
    }
    auto out = recompose(parsed.uri);
    parsed.uri.hostData = hostData;
    return out;
}

}  // namespace ondrava::Url
