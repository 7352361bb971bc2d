/*
 * Decides on a request from its request line and headers alone: admitRequest yields either the
 * Refusal to answer with or the view the routes will get, and bodyLimit gives the body size to
 * allow by target. The caller reads the body only after admission.
 */
#include "devserver/RequestAdmission.h"

#include <boost/beast/websocket/rfc6455.hpp>

#include "devserver/RequestTarget.h"

namespace ondrava::devserver {

namespace http = boost::beast::http;

std::size_t bodyLimit(std::string_view target) {
    // Only the path decides: "/control/send?x=1" gets the control limit, and anything else gets
    // the smaller API limit.
    return controlPath(target.substr(0, target.find('?'))) ? maxControlBodyBytes : maxApiBodyBytes;
}

std::variant<Refusal, AdmittedRequest> admitRequest(const http::request_header<>& request, bool fromLoopback,
                                                    const RequestGuard& guard) {
    AdmittedRequest admitted;
    admitted.upgrade = boost::beast::websocket::is_upgrade(request);
    HttpRequestView& view = admitted.view;
    view.method = std::string(request.method_string());
    const auto target = request.target();
    // The target is split before the guard runs, so the checks see the same path that the routes
    // later match on.
    splitTarget(std::string_view(target.data(), target.size()), view.path, view.query);

    // The returned views point into the header's own storage and stay valid only while request
    // does.
    const auto header = [&request](http::field field) -> std::optional<std::string_view> {
        const auto it = request.find(field);
        if (it == request.end()) return std::nullopt;
        return std::string_view(it->value().data(), it->value().size());
    };
    const RequestFacts facts{view.method,
                             view.path,
                             header(http::field::host),
                             header(http::field::origin),
                             header(http::field::authorization),
                             header(http::field::sec_websocket_protocol),
                             admitted.upgrade};
    // The guard runs first, so a foreign Host gets 421 even for a non-loopback peer on a control
    // path.
    if (auto refusal = guard.check(facts)) return *refusal;
    // The peer's address matters only for /control/; agent paths may come from any peer that
    // passes the guard.
    if (controlPath(view.path) && !fromLoopback) return Refusal{403, "loopback only"};
    return admitted;
}

}  // namespace ondrava::devserver
