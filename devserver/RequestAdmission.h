// What becomes of one HTTP request before any route runs: the guard's checks and the loopback rule for the
// control API, decided on the request line and headers before any of the body is read, the size the body
// may have, then the request as the routes see it. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include <boost/beast/http/message.hpp>

#include "devserver/HttpExchange.h"
#include "devserver/RequestGuard.h"

namespace ondrava::devserver {

inline constexpr std::size_t maxRequestHeaderBytes = 16 * 1024;
inline constexpr std::size_t maxApiBodyBytes = 64 * 1024;
inline constexpr std::size_t maxControlBodyBytes = 17 * 1024 * 1024;  // a 16 MiB message to send, and its JSON

// The largest body a request to `target` (path and query) may carry.
std::size_t bodyLimit(std::string_view target);

struct AdmittedRequest {
    HttpRequestView view;  // its body still empty: the caller reads it only once the request is admitted
    bool upgrade = false;  // a WebSocket upgrade
};

// The refusal to answer with, or the request for its route, from the request line and headers alone, so
// that a refused request's body is never read. `fromLoopback` tells whether the peer's address is a
// loopback one.
std::variant<Refusal, AdmittedRequest> admitRequest(const boost::beast::http::request_header<>& header,
                                                    bool fromLoopback, const RequestGuard& guard);

}  // namespace ondrava::devserver
