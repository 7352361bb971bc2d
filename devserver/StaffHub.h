// The staff channel: every open staff console, fed with the state's events and the agents' frames.
// Server thread only; owned by the server next to the state it listens to.
#pragma once

#include <memory>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "devserver/ServerState.h"

namespace ondrava::devserver {

class StaffConnection;

class StaffHub : public StaffFeed {
public:
    explicit StaffHub(ServerState& state);
    ~StaffHub() override;
    StaffHub(const StaffHub&) = delete;
    StaffHub& operator=(const StaffHub&) = delete;

    // Takes over an upgrade to the staff channel that the request guard has admitted.
    void accept(boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::string_body> request,
                std::shared_ptr<void> ticket);
    // A connection has ended.
    void gone(const StaffConnection* connection);

    // Everything the state knows, as the first event of each connection.
    json snapshot();

    void event(const json& event) override;
    void frame(std::int64_t agentId, std::string_view frame) override;

private:
    ServerState& state_;
    std::vector<std::shared_ptr<StaffConnection>> connections_;
};

}  // namespace ondrava::devserver
