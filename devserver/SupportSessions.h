// The support sessions the server knows, found by id, session code or invite token. Server thread only;
// owned by the server's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ondrava::devserver {

struct SupportSession {
    std::int64_t id = 0;
    std::string code;
    std::string inviteToken;
    bool ended = false;
};

class SupportSessions {
public:
    explicit SupportSessions(std::size_t maxSessions) : maxSessions_(maxSessions) {}

    // A new session with `code`, or with a random code no live session has; null when the table is full
    // of live sessions or no free code turned up.
    SupportSession* create(std::optional<std::string> code);
    SupportSession* find(std::int64_t id);
    // The live session with this code, else an ended one that had it.
    SupportSession* byCode(std::string_view code);
    SupportSession* byInvite(std::string_view inviteToken);
    const std::map<std::int64_t, SupportSession>& all() const { return sessions_; }
    void clear();

private:
    bool makeRoom();

    std::size_t maxSessions_;
    std::map<std::int64_t, SupportSession> sessions_;
    std::int64_t nextId_ = 1;
};

// The link that opens the agent on `session`, as staff hand it to a customer.
std::string inviteLink(const SupportSession& session);

}  // namespace ondrava::devserver
