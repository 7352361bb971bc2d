/*
 * Fans state changes out to every open staff console. The hub registers itself as the state's
 * feed, turns each event into one JSON text and each agent frame into one shared binary message,
 * and hands them to all connections. New consoles start from a snapshot built by querying the
 * control API's list routes.
 */
#include "devserver/StaffHub.h"

#include <algorithm>

#include "devserver/StaffConnection.h"

namespace ondrava::devserver {
namespace {

// Texts in events are cut to this size: a console shows them, it does not need 16 MiB of filler.
constexpr std::size_t maxEventTextBytes = 64 * 1024;

json listed(ServerState& state, const char* path, const char* member) {
    const HttpReply answer = state.handle(HttpRequestView{"GET", path, {}, {}});
    const auto body = parseObject(answer.body);
    // Any reply that is not an object with that member, an error status included, yields an empty
    // array.
    return body && body->contains(member) ? (*body)[member] : json::array();
}

}  // namespace

StaffHub::StaffHub(ServerState& state) : state_(state) { state_.setFeed(this); }

StaffHub::~StaffHub() {
    // The feed is cleared first, so no event reaches a hub being destroyed. The list is emptied
    // before the aborts because each abort calls gone, which erases from connections_.
    state_.setFeed(nullptr);
    for (const auto& connection : std::exchange(connections_, {})) connection->abort();
}

void StaffHub::accept(boost::beast::tcp_stream stream,
                      boost::beast::http::request<boost::beast::http::string_body> request,
                      std::shared_ptr<void> ticket) {
    auto connection = std::make_shared<StaffConnection>(std::move(stream), *this, state_, std::move(ticket));
    connections_.push_back(connection);
    connection->accept(std::move(request));
}

void StaffHub::gone(const StaffConnection* connection) {
    std::erase_if(connections_, [connection](const auto& c) { return c.get() == connection; });
}

json StaffHub::snapshot() {
    return json{{"event", "snapshot"},
                {"sessions", listed(state_, "/control/sessions", "sessions")},
                {"agents", listed(state_, "/control/agents", "agents")},
                {"codes", listed(state_, "/control/codes", "codes")}};
}

void StaffHub::event(const json& event) {
    if (connections_.empty()) return;
    std::string text;
    const auto body = event.find("text");
    if (body != event.end() && body->is_string() && body->get_ref<const std::string&>().size() > maxEventTextBytes) {
        json cut = event;
        const auto& whole = body->get_ref<const std::string&>();
        cut["bytes"] = whole.size();
        // Example: a 100,000-byte text goes out as its first 65,536 bytes, with bytes 100000 and
        // truncated true.
        cut["text"] = whole.substr(0, maxEventTextBytes);
        cut["truncated"] = true;
        text = write(cut);
    } else {
        text = write(event);
    }
    // A connection that overflows leaves the list while we walk it.
    const auto current = connections_;
    for (const auto& connection : current) connection->sendEvent(text);
}

void StaffHub::frame(std::int64_t agentId, std::string_view frame) {
    if (connections_.empty()) return;
    // The console receives the agent's id (4 bytes, big-endian) and then the frame exactly as it arrived.
    auto message = std::make_shared<std::string>();
    message->reserve(4 + frame.size());
    // Only the low 32 bits of the id are sent; agent 258 becomes the bytes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) message->push_back(static_cast<char>((agentId >> shift) & 0xff));
    message->append(frame);
    const std::shared_ptr<const std::string> shared = std::move(message);
    // Copied for the same reason as in event; every connection shares one message instead of
    // getting a copy each.
    const auto current = connections_;
    for (const auto& connection : current) connection->sendFrame(agentId, shared);
}

}  // namespace ondrava::devserver
